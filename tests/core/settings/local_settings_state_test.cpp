#include "core/errors.h"
#include "core/settings/local_settings_state.h"
#include "core/settings/scene_location_state.h"

#include <gtest/gtest.h>

#include <functional>

using namespace qh::core;

namespace {

LocalSettingsState full()
{
    LocalSettingsInitialized s;
    s.blenderExecutablePath = "C:\\Program Files\\Blender Foundation\\blender.exe";
    s.blenderExecutableVersion = SemVer{4, 4, 3};
    s.sceneLocationPath = "D:\\Szenen \xC3\xBC\"q\"";
    s.userDownloadedComposables = {"abc", "abc", "def"};
    return {s};
}

} // namespace

TEST(LocalSettingsState, DocumentsAreByteExact)
{
    struct Case {
        const char* label;
        LocalSettingsState state;
        std::string text;
    };
    const Case cases[] = {
        {"defaults", LocalSettingsState::defaults(),
         R"({"initialized":true,"blender_executable_path":null,"blender_executable_version":null,)"
         R"("scene_location_path":null,"user_downloaded_composables":[],"runtimeType":"default"})"},
        {"every field", full(),
         R"({"initialized":true,"blender_executable_path":"C:\\Program Files\\Blender Foundation\\blender.exe",)"
         R"("blender_executable_version":"4.4.3","scene_location_path":"D:\\Szenen )"
         "\xC3\xBC"
         R"(\"q\"","user_downloaded_composables":["abc","abc","def"],"runtimeType":"default"})"},
        {"uninitialized", LocalSettingsState::uninitialized(), R"({"initialized":false,"runtimeType":"uninitialized"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.state.toJsonText(), c.text);
        const LocalSettingsState back = LocalSettingsState::fromJsonText(c.text);
        EXPECT_EQ(back, c.state);
        EXPECT_EQ(back.toJsonText(), c.text);
    }
}

TEST(LocalSettingsState, ReadsAbsentAndNullValuesAsDefaults)
{
    struct Case {
        const char* text;
        LocalSettingsState expected;
    };
    LocalSettingsInitialized pathOnly;
    pathOnly.sceneLocationPath = "/scenes";
    LocalSettingsInitialized storedFalse;
    storedFalse.initialized = false;
    const Case cases[] = {
        {R"({"runtimeType":"default"})", LocalSettingsState::defaults()},
        {R"({"initialized":null,"blender_executable_path":null,"blender_executable_version":null,)"
         R"("scene_location_path":null,"user_downloaded_composables":null,"runtimeType":"default"})",
         LocalSettingsState::defaults()},
        {R"({"scene_location_path":"/scenes","runtimeType":"default","future_key":[1,{"x":2}]})", {pathOnly}},
        {R"({"initialized":false,"runtimeType":"default"})", {storedFalse}},
        {R"({"runtimeType":"uninitialized"})", LocalSettingsState::uninitialized()},
        {R"({"initialized":true,"runtimeType":"uninitialized"})", {LocalSettingsUninitialized{true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(LocalSettingsState::fromJsonText(c.text), c.expected);
    }
    // An unknown key is gone after the next write.
    EXPECT_EQ(LocalSettingsState::fromJsonText(cases[2].text).toJson().contains("future_key"), false);
}

TEST(LocalSettingsState, MalformedDocumentsFailWithAClearError)
{
    enum class Kind { format, type };
    struct Case {
        std::string text;
        Kind kind;
        std::string message; // expected inside what()
    };
    const Case cases[] = {
        {R"({"runtimeType":"foo"})", Kind::format, "Invalid union type \"foo\"!"},
        {R"({"initialized":true})", Kind::format, "Invalid union type \"null\"!"},
        {R"({"runtimeType":null})", Kind::format, "Invalid union type \"null\"!"},
        {R"({"blender_executable_version":"4.4","runtimeType":"default"})", Kind::format,
         "Invalid version string: 4.4"},
        {R"({"blender_executable_version":"4.x.1","runtimeType":"default"})", Kind::format, ""},
        {R"({"blender_executable_version":4,"runtimeType":"default"})", Kind::type, ""},
        {R"({"initialized":"yes","runtimeType":"default"})", Kind::type, "initialized"},
        {R"({"blender_executable_path":7,"runtimeType":"default"})", Kind::type, "blender_executable_path"},
        {R"({"scene_location_path":{},"runtimeType":"default"})", Kind::type, "scene_location_path"},
        {R"({"user_downloaded_composables":"abc","runtimeType":"default"})", Kind::type, "user_downloaded"},
        {R"({"user_downloaded_composables":["a",1],"runtimeType":"default"})", Kind::type, "user_downloaded"},
        {"[]", Kind::type, "object"},
        {"null", Kind::type, "object"},
        {"\"text\"", Kind::type, "object"},
        {"", Kind::format, "not JSON"},
        {R"({"runtimeType":"default")", Kind::format, "not JSON"},
        {"\xFF\xFE", Kind::format, "not JSON"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            LocalSettingsState::fromJsonText(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const FormatError& e) {
            EXPECT_EQ(c.kind, Kind::format) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        } catch (const TypeError& e) {
            EXPECT_EQ(c.kind, Kind::type) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(LocalSettingsState, TextForms)
{
    EXPECT_EQ(LocalSettingsState::uninitialized().toString(), "LocalSettingsState.uninitialized(initialized: false)");
    EXPECT_EQ(LocalSettingsState::defaults().toString(),
              "LocalSettingsState(initialized: true, blenderExecutablePath: null, blenderExecutableVersion: null, "
              "sceneLocationPath: null, userDownloadedComposables: [])");
    EXPECT_EQ(full().toString(),
              "LocalSettingsState(initialized: true, blenderExecutablePath: C:\\Program Files\\Blender "
              "Foundation\\blender.exe, blenderExecutableVersion: 4.4.3, sceneLocationPath: D:\\Szenen \xC3\xBC\"q\", "
              "userDownloadedComposables: [abc, abc, def])");
}

TEST(SceneLocationState, TextFormsAndPath)
{
    const SceneLocationState none{SceneLocationUninitialized{}};
    const SceneLocationState automatic{SceneLocationAuto{"/docs/Quorvel/Scenes"}};
    const SceneLocationState picked{SceneLocationUserSelected{"D:\\Scenes"}};
    EXPECT_EQ(none.toString(), "SceneLocationState.uninitialized()");
    EXPECT_EQ(automatic.toString(), "SceneLocationState.auto(defaultSceneLocationPath: /docs/Quorvel/Scenes)");
    EXPECT_EQ(picked.toString(), "SceneLocationState.userSelected(defaultSceneLocationPath: D:\\Scenes)");
    EXPECT_EQ(automatic.defaultSceneLocationPath(), "/docs/Quorvel/Scenes");
    EXPECT_EQ(picked.defaultSceneLocationPath(), "D:\\Scenes");
    EXPECT_NE(automatic, (SceneLocationState{SceneLocationUserSelected{"/docs/Quorvel/Scenes"}}));
    try {
        (void)none.defaultSceneLocationPath();
        ADD_FAILURE() << "no path expected";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Scene location not initialized");
    }
}
