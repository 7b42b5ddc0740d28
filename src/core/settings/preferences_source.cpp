#include "core/settings/preferences_source.h"

#include "core/settings/json_file_preferences.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace qh::core {

PreferencesSource::PreferencesSource(std::filesystem::path file) : m_file(std::move(file)) {}

PreferencesSource::PreferencesSource(std::shared_ptr<PreferencesStore> ready) : m_ready(std::move(ready)) {}

QCoro::Task<std::shared_ptr<PreferencesStore>> PreferencesSource::get()
{
    if (m_ready) {
        // A copy: QCoro 0.8 moves from an lvalue given to co_return, which
        // would leave the second caller without the store.
        co_return std::shared_ptr<PreferencesStore>(m_ready);
    }
    if (!m_started) {
        m_started = true;
        m_opening = QtConcurrent::run([file = m_file] {
            Opened out;
            try {
                out.store = JsonFilePreferences::open(file);
            } catch (...) {
                out.error = std::current_exception();
            }
            return out;
        });
    }
    // Nothing of `this` is used after the await: the source may be gone by then.
    QFuture<Opened> opening = m_opening;
    Opened opened = co_await opening;
    if (opened.error) {
        std::rethrow_exception(opened.error);
    }
    co_return opened.store;
}

} // namespace qh::core
