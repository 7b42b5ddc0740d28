#pragma once
// Hands out the one preferences store of the run. The JSON file is opened on
// a worker at the first get(); every caller awaits the same store.

#include "core/settings/preferences_store.h"

#include <QCoroTask>
#include <QFuture>

#include <exception>
#include <filesystem>
#include <memory>

namespace qh::core {

class PreferencesSource {
public:
    // The JSON file store at that path.
    explicit PreferencesSource(std::filesystem::path file);
    // A store that is already open (tests, stand-ins).
    explicit PreferencesSource(std::shared_ptr<PreferencesStore> ready);

    // Never fails for a JSON file: an unreadable file gives an empty store
    // (see JsonFilePreferences::open).
    QCoro::Task<std::shared_ptr<PreferencesStore>> get();

private:
    struct Opened {
        std::shared_ptr<PreferencesStore> store;
        std::exception_ptr error;
    };

    std::filesystem::path m_file;
    std::shared_ptr<PreferencesStore> m_ready;
    QFuture<Opened> m_opening;
    bool m_started = false;
};

} // namespace qh::core
