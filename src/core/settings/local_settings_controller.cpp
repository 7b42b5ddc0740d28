/*
 * Loads the stored settings document into observable state and writes it back after each change.
 * Construction starts a coroutine that waits for the store, picks the stored settings or the
 * defaults, and publishes them. The setters all go through one update step, which refuses to run
 * before that point, changes a copy, publishes it and passes the encoded document to the store.
 * The store pointer and the state thus belong together: both are set by the load, and an update
 * needs both.
 */
#include "core/settings/local_settings_controller.h"

#include "core/errors.h"
#include "core/files/folders_provider.h"
#include "core/logger.h"
#include "core/settings/in_memory_preferences.h"
#include "core/settings/json_file_preferences.h"
#include "core/settings/preferences_source.h"

QH_LOGGER("local_settings_controller");

namespace qh::core {

// The source is built with the default file's path, and the controller's provider below reads this
// one, so the folders are looked up before any settings are loaded.
const Provider<PreferencesSource> preferencesSourceProvider{
    "preferencesSourceProvider", Lifetime::keepAlive, [](Ref& ref) {
        return std::make_unique<PreferencesSource>(JsonFilePreferences::defaultFile(*ref.read(foldersProvider)));
    }};

const Provider<LocalSettingsController> localSettingsStateProvider{
    "localSettingsStateProvider", Lifetime::keepAlive,
    [](Ref& ref) { return std::make_unique<LocalSettingsController>(ref.read(preferencesSourceProvider)); }};

LocalSettingsController::LocalSettingsController(std::shared_ptr<PreferencesSource> preferences, QObject* parent)
    : StateHolder(LocalSettingsState::uninitialized(), parent)
{
    // Runs to its first suspension here and finishes on its own; it catches
    // everything, so nothing escapes the dropped task.
    load(std::move(preferences));
}

QCoro::Task<void> LocalSettingsController::load(std::shared_ptr<PreferencesSource> preferences)
{
    const AliveGuard alive = guard();
    logger.finer("Initializing local settings");
    std::shared_ptr<PreferencesStore> store;
    try {
        // A failure leaves store null, which further down selects the in-memory store instead of
        // ending the load.
        store = co_await preferences->get();
    } catch (const std::exception& e) {
        logger.warning(std::string("the preferences store cannot be opened, settings last for this run only: ") +
                       e.what());
    }
    // The holder may have been destroyed during the wait. No member may be touched after the wait
    // until this check has passed.
    if (!alive) {
        co_return;
    }
    // Settings that cannot be stored still work for the run.
    m_store = store ? store : std::make_shared<InMemoryPreferences>();

    // Defaults are in place first and replaced only by a document that was read in full, so the
    // failing branches below need no fallback of their own.
    LocalSettingsState loaded = LocalSettingsState::defaults();
    if (const auto text = m_store->getString(prefkeys::kLocalSettings)) {
        logger.finer("loading from preferences");
        try {
            LocalSettingsState read = LocalSettingsState::fromJsonText(*text);
            if (read.isInitialized()) {
                loaded = std::move(read);
            } else {
                // An uninitialized document holds no choice; taking it as it is
                // would make every setter fail until the app is reinstalled.
                logger.info("stored settings are uninitialized; loading from default");
            }
        } catch (const std::exception& e) {
            logger.warning(std::string("stored local settings cannot be read (") + e.what() +
                           "); starting from defaults, the text is kept under " + std::string(kCorruptLocalSettingsKey));
            // Kept under its own key because the first setter overwrites the main one. Bad text
            // found on a later start replaces this copy.
            m_store->setString(kCorruptLocalSettingsKey, *text);
        }
    } else {
        logger.finer("loading from default");
    }
    // Comes after m_store is set, so a listener that reacts by calling a setter finds the store
    // ready.
    setState(std::move(loaded));
    logger.finer("done initialize");
}

template<typename Change>
void LocalSettingsController::update(Change change)
{
    const auto* current = state().initialized();
    if (current == nullptr || !m_store) {
        throw UnhandledStateError(state().toString());
    }
    // Works on a copy, because current points into the state that setState is about to replace. If
    // change throws, the published state stays as it was.
    LocalSettingsInitialized next = *current;
    change(next);
    setState(LocalSettingsState{std::move(next)});
    // The write encodes the state current now, so of two quick setters the
    // last write holds both changes.
    m_store->setString(prefkeys::kLocalSettings, state().toJsonText());
}

// Both fields change in one update, so listeners do not see a new path paired with the old
// version, and the document is written once.
void LocalSettingsController::setBlenderExecutable(std::optional<std::string> path, std::optional<SemVer> version)
{
    // Logged first, because the update moves path away.
    logger.finer("setBlenderExecutable " + path.value_or("null"));
    update([&](LocalSettingsInitialized& s) {
        s.blenderExecutablePath = std::move(path);
        s.blenderExecutableVersion = version;
    });
}

void LocalSettingsController::setSceneDefaultLocation(std::optional<std::string> path)
{
    logger.finer("setSceneDefaultLocation " + path.value_or("null"));
    update([&](LocalSettingsInitialized& s) { s.sceneLocationPath = std::move(path); });
}

void LocalSettingsController::addUserDownloadedComposable(std::string uid)
{
    // Throws like the other setters while the state is still uninitialized, in which case the uid
    // is not added.
    update([&](LocalSettingsInitialized& s) { s.userDownloadedComposables.push_back(std::move(uid)); });
}

} // namespace qh::core
