/*
 * Defines three providers whose factories only throw MissingSeam with the provider's own name, so
 * a read that reaches one of them fails by name instead of yielding a null port. It also formats
 * storage sizes and the version for display.
 */
#include "ui/screens/settings/storage_row_port.h"

#include "entity/missing_seam.h"

#include <QString>

namespace qh::ui {

namespace {

// Never returns; the return type is there so that each factory lambda has the type of a real one.
template <typename T>
std::unique_ptr<T> missing(const char* name)
{
    throw entity::MissingSeam(name);
}

} // namespace

const core::Provider<StorageRowPort> depsStorageRowProvider{
    "depsStorageRowProvider", core::Lifetime::autoDispose, [](core::Ref&) {
        return missing<StorageRowPort>("depsStorageRowProvider");
    }};

const core::Provider<StorageRowPort> networkStorageRowProvider{
    "networkStorageRowProvider", core::Lifetime::autoDispose, [](core::Ref&) {
        return missing<StorageRowPort>("networkStorageRowProvider");
    }};

const core::Provider<PackageInfoPort> packageInfoPortProvider{
    "packageInfoPortProvider", core::Lifetime::keepAlive, [](core::Ref&) {
        return missing<PackageInfoPort>("packageInfoPortProvider");
    }};

QString storageSizeText(double megabytes)
{
    // Exactly 1000 still counts as megabytes and gives "1000.00Mb", while 1500 gives "1.50Gb".
    if (megabytes > 1000.0) {
        return QString::number(megabytes / 1000.0, 'f', 2) + QStringLiteral("Gb");
    }
    return QString::number(megabytes, 'f', 2) + QStringLiteral("Mb");
}

// Version "1.2.0" with build number "45" becomes "1.2.0 (45)".
QString versionText(const core::PackageInfo& info)
{
    return QString::fromStdString(info.version) + QStringLiteral(" (") + QString::fromStdString(info.buildNumber)
           + QLatin1Char(')');
}

} // namespace qh::ui
