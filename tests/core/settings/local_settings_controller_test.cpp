#include "core/errors.h"
#include "core/files/folders.h"
#include "core/files/folders_provider.h"
#include "core/settings/in_memory_preferences.h"
#include "core/settings/json_file_preferences.h"
#include "core/settings/local_settings_controller.h"
#include "core/settings/preferences_source.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <memory>

using namespace qh::core;

namespace {

constexpr const char* kDefaultsText =
    R"({"initialized":true,"blender_executable_path":null,"blender_executable_version":null,)"
    R"("scene_location_path":null,"user_downloaded_composables":[],"runtimeType":"default"})";

struct Loaded {
    std::shared_ptr<InMemoryPreferences> prefs = std::make_shared<InMemoryPreferences>();
    std::unique_ptr<LocalSettingsController> settings;

    explicit Loaded(std::optional<std::string> stored = std::nullopt)
    {
        if (stored) {
            prefs->setString(prefkeys::kLocalSettings, *stored);
        }
        settings = std::make_unique<LocalSettingsController>(std::make_shared<PreferencesSource>(prefs));
        EXPECT_TRUE(qh::test::waitUntil([&] { return settings->state().isInitialized(); }));
    }

    const LocalSettingsInitialized& state() const { return *settings->state().initialized(); }
};

} // namespace

TEST(LocalSettingsController, NothingStoredGivesDefaultsAndWritesNothing)
{
    qh::test::LogCapture log;
    Loaded l;
    for (const char* line : {"Initializing local settings", "loading from default", "done initialize"}) {
        EXPECT_EQ(log.count(LogLevel::finer, line), 1u) << line;
    }
    EXPECT_EQ(l.settings->state(), LocalSettingsState::defaults());
    EXPECT_EQ(l.prefs->getString(prefkeys::kLocalSettings), std::nullopt);
}

TEST(LocalSettingsController, SettersReplaceTheStateAndStoreTheWholeDocument)
{
    Loaded l;
    std::vector<LocalSettingsState> seen;
    l.settings->subscribe(nullptr, [&](const LocalSettingsState& s) { seen.push_back(s); });

    l.settings->addUserDownloadedComposable("abc");
    l.settings->addUserDownloadedComposable("abc");
    EXPECT_EQ(l.state().userDownloadedComposables, (std::vector<std::string>{"abc", "abc"}));

    l.settings->setBlenderExecutable("/opt/blender/blender", SemVer{4, 4, 3});
    l.settings->setSceneDefaultLocation("/home/someone/scenes");
    EXPECT_EQ(l.prefs->getString(prefkeys::kLocalSettings),
              R"({"initialized":true,"blender_executable_path":"/opt/blender/blender",)"
              R"("blender_executable_version":"4.4.3","scene_location_path":"/home/someone/scenes",)"
              R"("user_downloaded_composables":["abc","abc"],"runtimeType":"default"})");

    l.settings->setBlenderExecutable(std::nullopt, std::nullopt);
    l.settings->setSceneDefaultLocation(std::nullopt);
    EXPECT_EQ(l.prefs->getString(prefkeys::kLocalSettings),
              R"({"initialized":true,"blender_executable_path":null,"blender_executable_version":null,)"
              R"("scene_location_path":null,"user_downloaded_composables":["abc","abc"],"runtimeType":"default"})");
    EXPECT_EQ(seen.size(), 6u);

    // A stored extra key is gone after the next save.
    Loaded extra(R"({"runtimeType":"default","old":1})");
    extra.settings->setSceneDefaultLocation(std::nullopt);
    EXPECT_EQ(extra.prefs->getString(prefkeys::kLocalSettings), kDefaultsText);
}

TEST(LocalSettingsController, UnreadableSettingsNeverLockTheApp)
{
    struct Case {
        const char* stored;
        bool keptAsCorrupt;
    };
    const Case cases[] = {
        {"not json at all", true},
        {R"({"runtimeType":"foo"})", true},
        {R"({"blender_executable_version":"4.4","runtimeType":"default"})", true},
        {R"({"user_downloaded_composables":"abc","runtimeType":"default"})", true},
        {"[]", true},
        {R"({"initialized":false,"runtimeType":"uninitialized"})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        qh::test::LogCapture log;
        Loaded l(c.stored);
        EXPECT_EQ(l.settings->state(), LocalSettingsState::defaults());
        EXPECT_EQ(log.count(LogLevel::warning, "cannot be read"), c.keptAsCorrupt ? 1u : 0u);
        EXPECT_EQ(l.prefs->getString(kCorruptLocalSettingsKey),
                  c.keptAsCorrupt ? std::optional<std::string>(c.stored) : std::nullopt);
        // The stored text stays until the user changes something...
        EXPECT_EQ(l.prefs->getString(prefkeys::kLocalSettings), c.stored);
        // ...and then the settings can be saved again.
        l.settings->addUserDownloadedComposable("v1");
        EXPECT_EQ(LocalSettingsState::fromJsonText(*l.prefs->getString(prefkeys::kLocalSettings)).initialized()->userDownloadedComposables,
                  std::vector<std::string>{"v1"});
    }
}

TEST(LocalSettingsController, SettersBeforeTheLoadFailAndChangeNothing)
{
    qh::test::TempHome home;
    const auto file = home.path() / "preferences.json";
    {
        auto prefs = JsonFilePreferences::open(file);
        prefs->setString(prefkeys::kLocalSettings, R"({"scene_location_path":"/kept","runtimeType":"default"})");
    }
    // The JSON file is opened on a worker, so the holder starts uninitialized.
    auto source = std::make_shared<PreferencesSource>(file);
    LocalSettingsController settings(source);
    ASSERT_FALSE(settings.state().isInitialized());
    try {
        settings.addUserDownloadedComposable("x");
        ADD_FAILURE() << "setter accepted before the load";
    } catch (const UnhandledStateError& e) {
        EXPECT_STREQ(e.what(), "unhandled LocalSettingsState.uninitialized(initialized: false)");
    }
    ASSERT_TRUE(qh::test::waitUntil([&] { return settings.state().isInitialized(); }));
    EXPECT_EQ(settings.state().initialized()->sceneLocationPath, "/kept");
    EXPECT_TRUE(settings.state().initialized()->userDownloadedComposables.empty());

    // Two quick setters: the file ends with both.
    settings.setBlenderExecutable("/b", SemVer{4, 4, 3});
    settings.addUserDownloadedComposable("cv1");
    auto store = qh::test::runTask(source->get());
    static_cast<JsonFilePreferences&>(*store).waitForWrites();
    const auto onDisk = LocalSettingsState::fromJsonText(*JsonFilePreferences::open(file)->getString(prefkeys::kLocalSettings));
    EXPECT_EQ(onDisk, settings.state());
    EXPECT_EQ(onDisk.initialized()->blenderExecutablePath, "/b");
    EXPECT_EQ(onDisk.initialized()->userDownloadedComposables, std::vector<std::string>{"cv1"});
}

TEST(LocalSettingsController, ProviderUsesThePreferencesOfTheConfigFolder)
{
    qh::test::TempHome home;
    ProviderContainer container;
    container.overrideWith(foldersProvider, [&](Ref&) {
        return std::make_unique<Folders>(FolderRoots{home.sub("support"), home.sub("cache"), home.sub("docs"),
                                                     home.sub("tmp"), home.sub("config")});
    });
    auto settings = container.read(localSettingsStateProvider);
    ASSERT_TRUE(qh::test::waitUntil([&] { return settings->state().isInitialized(); }));
    settings->addUserDownloadedComposable("cv9");
    EXPECT_EQ(container.read(localSettingsStateProvider), settings);
    auto store = qh::test::runTask(container.read(preferencesSourceProvider)->get());
    static_cast<JsonFilePreferences&>(*store).waitForWrites();
    EXPECT_TRUE(std::filesystem::exists(home.path() / "config" / "preferences.json"));
}

namespace qh::core {
namespace {

TEST(PreferencesSource, AReadyStoreIsTheSameStoreForEveryCaller)
{
    auto prefs = std::make_shared<InMemoryPreferences>();
    PreferencesSource source(prefs);
    for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE(call);
        EXPECT_EQ(test::runTask(source.get()).get(), prefs.get());
    }
}

} // namespace
} // namespace qh::core
