#pragma once
// The "Network Cache" row: the persisted GraphQL cache. Its size is an
// estimate, the characters of every entry's map text, not a byte count.

#include "app/services/base_storage_controller.h"
#include "core/json.h"
#include "core/provider.h"

#include <memory>
#include <vector>

namespace qh::app {

class NetworkStorageController : public BaseStorageController {
public:
    // The container must outlive the controller.
    explicit NetworkStorageController(core::ProviderContainer& container);

    // Deletes every entry of the store (gone for every reader at once),
    // invalidates the holders built on it and starts measuring again without
    // waiting. A failed deletion is rethrown after those two steps.
    QCoro::Task<void> clearStorage() override;

    // Megabytes (2^20 characters) of the entries' map texts. Throws when an
    // entry is not a map.
    static double estimateSize(const std::vector<core::Json>& entries);
    // The same of a snapshot of the store (BoxStore::values); no entry is null.
    static double estimateSize(const std::vector<std::shared_ptr<const core::Json>>& entries);

protected:
    QCoro::Task<double> calculateSize() override;

private:
    core::ProviderContainer* m_container;
};

// Auto-disposed: lives while the settings tab shows it; each creation measures.
extern const core::Provider<NetworkStorageController> networkStorageControllerProvider;

} // namespace qh::app
