#pragma once
// Makes an earlier version of a composable its current version on the
// service. Before it asks the service it moves the composable's local scene
// folder, when there is one, into the scene-backups folder, so the next
// download starts from a clean folder while the old files stay on disk.
//
// The folder look-up and the backups folder are asynchronous holders that the
// reset dialog watches while it is open (the notice it shows names the
// backups folder). A reset waits for whichever of them is still running:
// counting a running look-up as "no folder" would skip the very backup the
// reset exists to make. A look-up that failed still counts as no folder, and a
// backups folder that could not be made stops the reset (only a warning is
// logged).

#include "core/provider.h"
#include "core/state_holder.h"
#include "model/composable_peek.h"

#include <QCoroTask>
#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qh::sync {

// The version summaries of one composable, in the service's order.
struct VersionList {
    bool loading = true;
    std::optional<std::string> error; // the user text of a failed fetch
    std::vector<model::ComposableVersionPeekV2> versions;
    bool operator==(const VersionList&) const = default;
};

// Fetches the list once, over REST, when it is made.
class ComposableVersions final : public core::StateHolder<VersionList> {
    Q_OBJECT
public:
    ComposableVersions(core::ProviderContainer& container, std::int64_t composableId);

private:
    QCoro::Task<void> fetch(core::ProviderContainer& container, std::int64_t composableId);
};

// Auto-disposed: every opening of the dialog fetches afresh.
extern const core::FamilyProvider<ComposableVersions, std::int64_t> composableVersionsProvider;

// Tells the waiters of a folder look-up that it has ended, also when the
// holder that started it is gone by then.
class FolderLookupEnd final : public QObject {
    Q_OBJECT
public:
    bool done = false;
    std::optional<std::filesystem::path> folder;
    void finish(std::optional<std::filesystem::path> found);

Q_SIGNALS:
    void ended();
};

struct FolderAnswer {
    bool loading = true;
    bool failed = false;
    std::optional<std::filesystem::path> folder;
    bool operator==(const FolderAnswer&) const = default;
};

// One asynchronous folder look-up: running, then a folder (or none), or
// failed.
class FolderLookup final : public core::StateHolder<FolderAnswer> {
    Q_OBJECT
public:
    using LookUp = std::function<QCoro::Task<std::optional<std::filesystem::path>>()>;
    // Starts the look-up at once. `lookUp` must not be a capturing coroutine
    // lambda: it is called once and its task awaited.
    explicit FolderLookup(LookUp lookUp, std::string what);

    // Ends with the folder once the look-up has ended; none when there is no
    // folder or the look-up failed. The holder may be gone by then.
    QCoro::Task<std::optional<std::filesystem::path>> settled() const;

private:
    QCoro::Task<void> run(LookUp lookUp, std::string what);

    std::shared_ptr<FolderLookupEnd> m_end;
};

// The local scene folder of a composable (by its uid), or none; auto-disposed.
extern const core::FamilyProvider<FolderLookup, std::string> blendFolderProvider;
// The "Scene Backups" folder, created with its parents when missing.
extern const core::Provider<FolderLookup> backupScenesFolderProvider;

// The local folder could not be moved into the backups folder; the version
// was not reset and the folder is where it was.
class BackupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class VersionResetOutcome {
    reset,            // the service made the version current
    noBackupLocation, // a local folder exists, but the backups folder has no value: nothing was done
};

class VersionReset {
public:
    VersionReset() = delete;

    // Moves the local folder of `composableUid` (when there is one) to
    // "<backups>/<folder name>_backup_<ms since the epoch>", then resets the
    // composable to `versionId` through its holder. Throws BackupError when
    // the move fails, and the service's failure when the reset fails (the
    // backup then stays). Holds what it needs itself, so it runs to its end
    // when the one who started it has gone.
    static QCoro::Task<VersionResetOutcome> resetToVersion(core::ProviderContainer& container,
                                                           std::int64_t composableId, std::string composableUid,
                                                           std::int64_t versionId);
};

} // namespace qh::sync
