#pragma once
// A storage row of the settings tab: measures its store (again after each
// clear) and clears it on the user's request. Measuring never fails
// outwards: a failure shows as the error state.

#include "app/services/storage_state.h"
#include "core/state_holder.h"

#include <QCoroTask>

#include <filesystem>
#include <memory>

namespace qh::app {

class StorageFileSystem;

class BaseStorageController : public core::StateHolder<StorageState> {
public:
    // Sets loading, measures, then loaded or the error state.
    QCoro::Task<void> initialize();

    // The clear of the store; the row's confirmation dialog awaits it. A
    // failure is rethrown for the dialog to show, after the holders built
    // on the store were invalidated and the store measured again.
    virtual QCoro::Task<void> clearStorage() = 0;

    // Megabytes (2^20 bytes) of the files below the folder, on a worker; a
    // missing folder, or any failure while listing or measuring, is 0.
    static QCoro::Task<double> getFolderSize(std::shared_ptr<StorageFileSystem> fs, std::filesystem::path folder);

protected:
    BaseStorageController() : StateHolder(StorageUninitialized{}) {}
    virtual QCoro::Task<double> calculateSize() = 0;
};

} // namespace qh::app
