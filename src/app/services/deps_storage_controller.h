#pragma once
// The "Dependencies Storage" row: the dependency-store folder.

#include "app/services/base_storage_controller.h"
#include "core/provider.h"

namespace qh::app {

class DepsStorageController : public BaseStorageController {
public:
    // The container must outlive the controller.
    explicit DepsStorageController(core::ProviderContainer& container);

    // Deletes every entry of the folder (the folder stays), one after the
    // other on a worker, invalidates the holders built on the store's files
    // and measures again. A deletion that fails stops the clear there;
    // what was deleted stays deleted, the holders are still invalidated,
    // the row is measured again and the error is rethrown.
    QCoro::Task<void> clearStorage() override;

protected:
    QCoro::Task<double> calculateSize() override;

private:
    core::ProviderContainer* m_container;
};

// Auto-disposed: lives while the settings tab shows it; each creation measures.
extern const core::Provider<DepsStorageController> depsStorageControllerProvider;

// The dependency-store folder, resolved (and created) on a worker.
QCoro::Task<std::filesystem::path> depsStorePath(core::ProviderContainer& container);

} // namespace qh::app
