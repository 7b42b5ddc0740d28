#pragma once
// The dependency store's integrity check, once per run at start: every file
// whose content's MD5 no longer matches its name is deleted, with the folder
// a ZIP dependency was extracted into, and so is every temporary name (a file
// or an unpacked folder on its way in) that a run cut short left behind. The
// hashing runs on a worker, one file at a time; files written after the check
// started are left alone (a download may be writing them).

#include "core/provider.h"
#include "core/state_holder.h"

#include <QCoroTask>

#include <atomic>
#include <memory>

namespace qh::app {

class FileCleanupController : public core::StateHolder<bool> {
public:
    // The container must outlive the controller.
    explicit FileCleanupController(core::ProviderContainer& container);

    // Throws the first file error (a file that cannot be read or deleted);
    // files examined before keep their verdict.
    QCoro::Task<void> depsIntegrityCheck();

protected:
    void onDispose() override;

private:
    core::ProviderContainer* m_container;
    std::shared_ptr<std::atomic_bool> m_stop = std::make_shared<std::atomic_bool>(false);
};

// Kept alive; the flow view watches it, so the check runs once at start.
extern const core::Provider<FileCleanupController> fileCleanupControllerProvider;

} // namespace qh::app
