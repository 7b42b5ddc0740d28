#pragma once
// What the Settings tab needs of the storage rows and of the package
// information. Both live in the shell services, above the screens, so the
// screens declare them here and the app fills them (installSettingsWiring);
// tests play them. Neither has a silent default: reading one that nobody
// installed throws entity::MissingSeam.

#include "core/provider.h"
#include "core/settings/package_info.h"
#include "core/state_holder.h"

#include <QCoroTask>

#include <string>

namespace qh::ui {

// One storage row's state as the tab shows it.
struct StorageRowState {
    enum class Kind { uninitialized, loading, loaded, clearing, error };
    Kind kind = Kind::uninitialized;
    double sizeMegabytes = 0.0; // when loaded
    std::string error;          // when error

    // Busy while the size is not known: the clear dialog shows its spinner.
    bool busy() const { return kind == Kind::uninitialized || kind == Kind::loading || kind == Kind::clearing; }
    bool operator==(const StorageRowState&) const = default;
};

// A storage row: measured each time a view starts watching it, cleared on
// the user's request.
class StorageRowPort : public core::StateHolder<StorageRowState> {
public:
    // Completes when the clear has ended; a failed clear throws its error,
    // after the row was measured again.
    virtual QCoro::Task<void> clearStorage() = 0;

protected:
    explicit StorageRowPort(QObject* parent = nullptr) : StateHolder(StorageRowState{}, parent) {}
    using StateHolder::setState;
};

// The app's package information, read once for the run.
struct PackageInfoLookup {
    enum class Kind { loading, loaded, failed };
    Kind kind = Kind::loading;
    core::PackageInfo info; // when loaded
    std::string error;      // when failed
    bool operator==(const PackageInfoLookup&) const = default;
};

class PackageInfoPort : public core::StateHolder<PackageInfoLookup> {
protected:
    explicit PackageInfoPort(QObject* parent = nullptr) : StateHolder(PackageInfoLookup{}, parent) {}
    using StateHolder::setState;
};

// Auto-disposed: each creation measures its store.
extern const core::Provider<StorageRowPort> depsStorageRowProvider;
extern const core::Provider<StorageRowPort> networkStorageRowProvider;
// Kept alive.
extern const core::Provider<PackageInfoPort> packageInfoPortProvider;

// "Dependencies Storage" and "Network Cache" values: above 1000 MB in Gb,
// else in Mb, two decimals, no blank ("1.52Gb", "12.00Mb", "1000.00Mb").
QString storageSizeText(double megabytes);
// "1.4.2 (120)"
QString versionText(const core::PackageInfo& info);

} // namespace qh::ui
