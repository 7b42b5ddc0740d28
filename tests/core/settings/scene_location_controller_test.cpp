/*
 * Drives a SceneLocationStateController over in-memory preferences and a temporary home, and
 * compares the folder it reports with the path that ends up in the stored settings. start() builds
 * the chain in order: preferences text, folders, settings controller, then location controller,
 * which share those objects. The automatic folder is looked up on a worker thread, so tests wait
 * for it with settle() before they go on, while a stored or chosen path can be checked at once.
 * Dialogs are played by a fake whose answers arrive through coroutines.
 */
#include "core/files/file_system_error.h"
#include "core/files/folders.h"
#include "core/files/folders_provider.h"
#include "core/files/path_text.h"
#include "core/settings/in_memory_preferences.h"
#include "core/settings/local_settings_controller.h"
#include "core/settings/preferences_source.h"
#include "core/settings/scene_location_controller.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QSemaphore>
#include <QThreadPool>
#include <QTimer>

#include <memory>

using namespace qh::core;
namespace fs = std::filesystem;

namespace {

// Suspends for a 1 ms timer, so whoever awaits it resumes from the event loop and not within the
// same call.
QCoro::Task<void> tick()
{
    QTimer t;
    t.setSingleShot(true);
    t.start(1);
    co_await t;
}

// The answer is passed by value, so it lives in the coroutine frame and stays valid across the
// suspension.
QCoro::Task<SceneLocationChooser::Answer> answerLater(SceneLocationChooser::Answer a)
{
    co_await tick();
    co_return a;
}

QCoro::Task<std::optional<std::string>> pickLater(std::optional<std::string> folder)
{
    co_await tick();
    co_return folder;
}

// Neither override is a coroutine itself: the counter rises during the call, and the returned task
// holds its own copy of the answer, so a pending task does not refer back to the fake.
class FakeChooser final : public SceneLocationChooser {
public:
    FakeChooser(Answer answer, std::optional<std::string> folder) : m_answer(answer), m_folder(std::move(folder)) {}

    QCoro::Task<Answer> askManualOrAuto() override
    {
        ++asked;
        return answerLater(m_answer);
    }
    QCoro::Task<std::optional<std::string>> pickFolder() override
    {
        ++picked;
        return pickLater(m_folder);
    }

    int asked = 0;
    int picked = 0;

private:
    Answer m_answer;
    std::optional<std::string> m_folder;
};

class SceneLocationTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order: the location controller goes before the settings and
    // folders it was built from, and the temporary home goes last.
    qh::test::TempHome home;
    std::shared_ptr<InMemoryPreferences> prefs = std::make_shared<InMemoryPreferences>();
    std::shared_ptr<LocalSettingsController> settings;
    std::shared_ptr<Folders> folders;
    std::unique_ptr<SceneLocationStateController> location;

    std::string autoFolder() const { return qh::core::toUtf8(home.path() / "docs" / "Quorvel" / "Scenes"); }

    // An empty documents root replaces the whole set of roots, so other roots passed with it are
    // lost. A test that calls this twice resets location first. The ASSERT inside leaves only this
    // function, so after a failure the test body goes on with a null location.
    void start(std::optional<std::string> storedScenePath, FolderRoots roots = {})
    {
        if (roots.documents.empty()) {
            roots = FolderRoots{home.path() / "support", home.path() / "cache", home.path() / "docs",
                                home.path() / "systmp", home.path() / "config"};
        }
        LocalSettingsInitialized stored;
        stored.sceneLocationPath = std::move(storedScenePath);
        // The text has to be stored before the settings controller exists, because the controller
        // is expected to be initialized as soon as it is constructed.
        prefs->setString(prefkeys::kLocalSettings, LocalSettingsState{stored}.toJsonText());
        folders = std::make_shared<Folders>(roots);
        settings = std::make_shared<LocalSettingsController>(std::make_shared<PreferencesSource>(prefs));
        ASSERT_TRUE(settings->state().isInitialized());
        // Created after the settings finished loading: it must still follow them.
        location = std::make_unique<SceneLocationStateController>(settings, folders);
    }

    // Waits until the whole state equals the expected one; the result has to be checked by the
    // caller, since a timeout does not fail the test by itself.
    bool settle(const SceneLocationState& expected)
    {
        return qh::test::waitUntil([&] { return location->state() == expected; });
    }

    // Parses the preferences text again and does not ask the controller, so it shows what was
    // really persisted. Both dereferences need a start() that has stored initialized settings.
    std::optional<std::string> storedScenePath() const
    {
        return LocalSettingsState::fromJsonText(*prefs->getString(prefkeys::kLocalSettings))
            .initialized()
            ->sceneLocationPath;
    }
};

SceneLocationState automatic(std::string p)
{
    return {SceneLocationAuto{std::move(p)}};
}

SceneLocationState picked(std::string p)
{
    return {SceneLocationUserSelected{std::move(p)}};
}

} // namespace

TEST_F(SceneLocationTest, FollowsTheLoadedSettings)
{
    start(std::nullopt);
    // Settling comes first because the directory is expected on disk once the automatic state is
    // reported.
    EXPECT_TRUE(settle(automatic(autoFolder())));
    EXPECT_TRUE(fs::is_directory(autoFolder()));

    // A picked folder is used as it is: neither created nor checked.
    location.reset();
    start("D:\\Scenes");
    // No waiting here: a stored path gives the state during construction, without a look-up.
    EXPECT_EQ(location->state(), picked("D:\\Scenes"));
    EXPECT_FALSE(fs::exists("D:\\Scenes"));

    // A settings change that does not touch the folder keeps the choice.
    settings->addUserDownloadedComposable("cv1");
    EXPECT_EQ(location->state(), picked("D:\\Scenes"));
}

TEST_F(SceneLocationTest, DialogAnswers)
{
    using A = SceneLocationChooser::Answer;
    const std::string work = qh::core::toUtf8(home.path() / "work");
    // expectedStored has two uses: it is compared with the persisted path and, when expectAuto is
    // false, it is also the folder the state must show.
    struct Case {
        const char* label;
        std::optional<std::string> storedPath; // before the dialog
        A answer;
        std::optional<std::string> pickedFolder;
        bool expectAuto; // else userSelected with expectedPath
        std::optional<std::string> expectedStored;
    };
    const Case cases[] = {
        {"manual, folder picked", std::nullopt, A::manual, work, false, work},
        {"manual, picker cancelled", "/mine", A::manual, std::nullopt, false, "/mine"},
        {"auto while user selected", "/mine", A::automatic, std::nullopt, true, std::nullopt},
        {"dismissed while user selected", "/mine", A::dismissed, std::nullopt, false, "/mine"},
        {"dismissed while auto", std::nullopt, A::dismissed, std::nullopt, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        location.reset();
        start(c.storedPath);
        // Each case starts from a settled state; otherwise a look-up still under way could be
        // mistaken for the effect of the dialog.
        ASSERT_TRUE(settle(c.storedPath ? picked(*c.storedPath) : automatic(autoFolder())));
        // The raw text is kept, so a dismissed or cancelled dialog must leave the settings as a
        // whole unchanged, not just the path.
        const std::string storedBefore = *prefs->getString(prefkeys::kLocalSettings);

        FakeChooser chooser(c.answer, c.pickedFolder);
        qh::test::runTask(location->selectSceneDefaultLocation(chooser));
        EXPECT_EQ(chooser.picked, c.answer == A::manual ? 1 : 0);
        // For "auto while user selected", the stored "/mine" becomes nullopt and the state turns
        // to the automatic folder. The empty fallback is never compared, since every row that
        // expects a picked state has a stored path.
        EXPECT_TRUE(settle(c.expectAuto ? automatic(autoFolder()) : picked(c.expectedStored.value_or(""))));
        EXPECT_EQ(storedScenePath(), c.expectedStored);
        if (c.answer == A::dismissed || (c.answer == A::manual && !c.pickedFolder)) {
            EXPECT_EQ(*prefs->getString(prefkeys::kLocalSettings), storedBefore);
        }
    }
}

TEST_F(SceneLocationTest, SetterKeepsTheVariantUntilTheSettingsAnswer)
{
    start(std::nullopt);
    ASSERT_TRUE(settle(automatic(autoFolder())));
    std::vector<SceneLocationState> seen;
    // Subscribing does not deliver the current state: the list below has no entry for the
    // automatic folder that was already settled.
    location->subscribe(nullptr, [&](const SceneLocationState& s) { seen.push_back(s); });
    location->setSceneDefaultLocation("/picked");
    // One call gives two notifications: first the new path within the old automatic variant, then
    // the user-selected variant once the settings have changed. Both arrive before the setter
    // returns, so nothing is awaited.
    EXPECT_EQ(seen, (std::vector<SceneLocationState>{automatic("/picked"), picked("/picked")}));
    EXPECT_EQ(storedScenePath(), "/picked");
}

TEST_F(SceneLocationTest, ALateAutomaticLookUpNeverOverwritesALaterChoice)
{
    // Every worker is held until the choice is made, so the automatic look-up
    // is certainly still on its way then (a free worker could finish it before
    // the holder awaits it, and the holder would start initialized).
    struct HeldWorkers {
        QThreadPool* pool = QThreadPool::globalInstance();
        QSemaphore gate;
        // Has to be declared after pool, because its initializer reads from it.
        int held = pool->maxThreadCount();
        // Queues one blocking task per pool thread. With a maximum of 8, eight tasks wait at the
        // gate and work queued later finds no free thread.
        HeldWorkers()
        {
            for (int i = 0; i < held; ++i) {
                pool->start([this] { gate.acquire(); });
            }
        }
        void release()
        {
            gate.release(held);
            // Makes a second release add no permits, so the destructor may call it again after the
            // test already has.
            held = 0;
        }
        // Also runs when an ASSERT leaves the test early. The tasks use the gate through this
        // object, so it must not go away before they are done.
        ~HeldWorkers()
        {
            release();
            pool->waitForDone();
        }
    } workers;
    start(std::nullopt);
    ASSERT_FALSE(location->state().isInitialized());
    location->setSceneDefaultLocation("/chosen");
    EXPECT_EQ(location->state(), picked("/chosen"));
    // Let the look-up finish; the choice stands.
    workers.release();
    qh::test::runTask(tick());
    // The predicate is never true, so this runs for the full 50 ms and gives a late result time to
    // arrive and do harm.
    qh::test::waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(location->state(), picked("/chosen"));
}

TEST_F(SceneLocationTest, AnUnusableAutomaticFolderIsNotFound)
{
    FolderRoots noDocuments{home.path() / "support", home.path() / "cache", {}, home.path() / "systmp", home.path() / "cfg"};
    // An empty documents root means "not resolvable"; start() would fill it in.
    prefs->setString(prefkeys::kLocalSettings, LocalSettingsState::defaults().toJsonText());
    folders = std::make_shared<Folders>(noDocuments);
    settings = std::make_shared<LocalSettingsController>(std::make_shared<PreferencesSource>(prefs));
    location = std::make_unique<SceneLocationStateController>(settings, folders);
    ASSERT_TRUE(settle(SceneLocationState{SceneLocationNotFound{}}));
    // Not found counts as a finished answer but not as an initialized one, so the path getter
    // below has to throw.
    EXPECT_FALSE(location->state().isInitialized());
    try {
        (void)location->state().defaultSceneLocationPath();
        ADD_FAILURE() << "a location that is not found has a folder";
    } catch (const SceneLocationUnavailable& e) {
        EXPECT_STREQ(e.what(), "Scene location not found");
    }
    // An explicit request reports the failure to its caller as an exception, and the state stays
    // not found.
    EXPECT_THROW(qh::test::runTask(location->setAutoDefaultSceneLocation()), FileSystemError);
    EXPECT_TRUE(location->state().isNotFound());
}

TEST_F(SceneLocationTest, ProvidersStartTogether)
{
    ProviderContainer container;
    container.overrideWith(foldersProvider, [&](Ref&) {
        return std::make_unique<Folders>(FolderRoots{home.path() / "support", home.path() / "cache",
                                                     home.path() / "docs", home.path() / "systmp",
                                                     home.path() / "config"});
    });
    container.overrideWith(preferencesSourceProvider, [&](Ref&) { return std::make_unique<PreferencesSource>(prefs); });
    // Watched in the flow view's order: the settings first, then the location.
    auto settingsWatch = container.watch(localSettingsStateProvider);
    auto locationWatch = container.watch(sceneLocationControllerProvider);
    // No settings text was stored in this test, so the automatic folder also shows that empty
    // preferences lead to the automatic choice.
    EXPECT_TRUE(qh::test::waitUntil([&] { return locationWatch->state() == automatic(autoFolder()); }));
}
