/*
 * Checks how a Blender executable is found, remembered and replaced. The plain tests feed literal
 * commands, versions and folder roots to the functions that parse them and build paths. The
 * fixture tests drive a controller over a registry made of two tables and preferences kept in
 * memory, with links and small scripts in Blender's place. There start() stores the preferences
 * first, then builds the settings and the controller on them, and settled() waits for the first
 * outcome. A test that starts again in the same body drops the controller and then the settings
 * before the next start().
 */
#include "blender/blender_command.h"
#include "blender/blender_executable_state_controller.h"
#include "blender_fixture.h"
#include "core/files/path_text.h"
#include "core/settings/in_memory_preferences.h"
#include "core/settings/local_settings_controller.h"
#include "core/settings/preferences_source.h"
#include "core/settings/preferences_store.h"

#include <QDir>

namespace qh::blender::test {
namespace {

using core::SemVer;
using qh::test::runTask;
using qh::test::waitUntil;

// The executable is the text after an opening quote, up to the closing quote or, when there is
// none, to the end. Without an opening quote there is no answer, since a blank could belong to the
// path or end it.
TEST(BlenderCommand, ParsesRegisteredCommands)
{
    struct Case {
        const char* command;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {R"("C:\Program Files\Blender Foundation\Blender 4.4\blender-launcher.exe" "%1")",
         R"(C:\Program Files\Blender Foundation\Blender 4.4\blender.exe)"},
        {R"("C:\Blender\blender.exe" "%1")", R"(C:\Blender\blender.exe)"},
        {R"("C:\Blender\blender.exe)", R"(C:\Blender\blender.exe)"},
        {R"(C:\Blender\blender.exe %1)", std::nullopt},
        {"", std::nullopt},
        // Only the first "blender-launcher" turns into "blender".
        {R"("D:\blender-launcher\blender-launcher.exe")", R"(D:\blender\blender-launcher.exe)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(parseRegisteredCommand(c.command), c.path);
    }
}

// A version needs the capitalised word Blender and three numbers, on whichever line they stand;
// what follows the third number is dropped. Two numbers give nothing: "Blender 4.4" is not read as
// 4.4.0.
TEST(BlenderCommand, ReadsTheVersionFromItsOutput)
{
    EXPECT_EQ(findVersionText("Blender 4.4.3 LTS\n\tbuild date: 2025-04-29\n\tbuild hash: 802179c51ccc\n"), "4.4.3");
    EXPECT_EQ(findVersionText("Blender 4.4\n"), std::nullopt);
    EXPECT_EQ(findVersionText("blender 4.4.3\n"), std::nullopt);
    EXPECT_EQ(findVersionText("Warning: x\nBlender 4.10.12 Alpha\n"), "4.10.12");
}

// Within 4.4 the patch must be 3 or higher, and another major or minor number is refused even when
// it is newer.
TEST(BlenderExecutableState, VersionValidTable)
{
    struct Case {
        SemVer version;
        bool valid;
    };
    // 4.4.10 shows that the parts compare as numbers: as text, "10" would sort before "3" and be
    // refused.
    const Case cases[] = {{{4, 4, 2}, false},
                          {{4, 4, 3}, true},
                          {{4, 4, 10}, true},
                          {{4, 5, 0}, false},
                          {{5, 0, 0}, false},
                          {{3, 6, 9}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version.toString());
        // Validity rests on the version alone: a found Blender without an add-ons folder and a
        // chosen one with a folder give the same answer.
        EXPECT_EQ(BlenderExecutableState::autoFound("/b", c.version, std::nullopt).versionValid(), c.valid);
        EXPECT_EQ(BlenderExecutableState::userSelected("/b", c.version, "/a").versionValid(), c.valid);
    }
    // The two states that carry no version count as invalid, so callers need no separate test for
    // them.
    EXPECT_FALSE(BlenderExecutableState::uninitialized().versionValid());
    EXPECT_FALSE(BlenderExecutableState::notFound().versionValid());
}

// The found state prints as "auto", not under its factory's name, and an absent add-ons folder
// prints as null instead of being left out.
TEST(BlenderExecutableState, TextForms)
{
    EXPECT_EQ(BlenderExecutableState::uninitialized().toString(), "BlenderExecutableState.uninitialized()");
    EXPECT_EQ(BlenderExecutableState::notFound().toString(), "BlenderExecutableState.notFound()");
    EXPECT_EQ(BlenderExecutableState::autoFound("C:/b.exe", {4, 4, 3}, "C:/a").toString(),
              "BlenderExecutableState.auto(executablePath: C:/b.exe, executableVersion: 4.4.3, addonsPath: C:/a)");
    EXPECT_EQ(BlenderExecutableState::userSelected("/b", {4, 4, 3}, std::nullopt).toString(),
              "BlenderExecutableState.userSelected(executablePath: /b, executableVersion: 4.4.3, addonsPath: null)");
}

// The patch number plays no part in the folder: 4.4.0 and 4.4.3 both lead to "4.4". The flag picks
// the Windows layout, where backslashes in the root come out as forward slashes.
TEST(BlenderCommand, AddonsFolderFollowsTheMinorSeries)
{
    // The second root is empty here, so the answer without the Windows flag falls back to .config
    // under the third. Once the second is set, as to /x/cfg below, it is used directly and the
    // third is ignored.
    const AddonsFolderRoots roots{R"(C:\Users\ana\AppData\Roaming)", "", "/home/ana"};
    for (const SemVer v : {SemVer{4, 4, 0}, SemVer{4, 4, 3}}) {
        SCOPED_TRACE(v.toString());
        EXPECT_EQ(addonsFolderFor(v, roots, true),
                  "C:/Users/ana/AppData/Roaming/Blender Foundation/Blender/4.4/scripts/addons");
        EXPECT_EQ(addonsFolderFor(v, roots, false), "/home/ana/.config/blender/4.4/scripts/addons");
        EXPECT_EQ(addonsFolderFor(v, {"", "/x/cfg", "/home/ana"}, false), "/x/cfg/blender/4.4/scripts/addons");
    }
    // An empty root gives no folder at all; joining it anyway would give a path that starts at the
    // wrong place.
    EXPECT_EQ(addonsFolderFor({4, 4, 3}, {"", "", ""}, true), std::nullopt);
    EXPECT_EQ(executablePickerExtensions(true), QStringList{QStringLiteral("exe")});
    // An empty list means no filter, as executables outside Windows have no common extension.
    EXPECT_TRUE(executablePickerExtensions(false).isEmpty());
}

// Plays the user in the path dialogs: both answers are fixed when it is made and returned without
// waiting, so a test decides beforehand which branch the controller takes.
class FixedChooser final : public BlenderPathChooser {
public:
    FixedChooser(Answer answer, std::optional<std::string> file) : m_answer(answer), m_file(std::move(file)) {}
    QCoro::Task<Answer> askManualOrAuto() override { co_return m_answer; }
    QCoro::Task<std::optional<std::string>> pickExecutable(QStringList extensions) override
    {
        offered = extensions;
        co_return m_file;
    }
    // The starting text is one no caller passes, so a picker that was never opened differs from
    // one opened with an empty list, which is the proper list outside Windows.
    QStringList offered{QStringLiteral("not asked")};

private:
    Answer m_answer;
    std::optional<std::string> m_file;
};

// The registry and the preferences last for the whole test, while settings and controller are
// rebuilt by each start(). Registry defaults set once therefore hold across restarts.
class DiscoveryTest : public BlenderTest {
protected:
    // Leaving out both arguments stands for a user who has chosen nothing. The whole settings text
    // is written anew, so a second start does not inherit a choice from the first.
    void start(std::optional<std::string> storedPath = std::nullopt, std::optional<SemVer> storedVersion = std::nullopt)
    {
        core::LocalSettingsInitialized stored;
        stored.blenderExecutablePath = std::move(storedPath);
        stored.blenderExecutableVersion = storedVersion;
        // Written before the settings controller exists, because that controller takes its first
        // state from these preferences.
        prefs->setString(core::prefkeys::kLocalSettings, core::LocalSettingsState{stored}.toJsonText());
        settings = std::make_shared<core::LocalSettingsController>(std::make_shared<core::PreferencesSource>(prefs));
        // Made after the settings have loaded: it must still start.
        controller = std::make_unique<BlenderExecutableStateController>(settings, registry);
    }
    // Not found also counts as settled, so tests must still compare the state itself. The answer
    // is false when the wait runs out.
    bool settled()
    {
        return waitUntil([&] { return !std::holds_alternative<BlenderUninitialized>(controller->state().value); });
    }
    // Call it only once the settings have loaded, for instance after settled(): the pointer is
    // dereferenced unchecked.
    const core::LocalSettingsInitialized& stored() const { return *settings->state().initialized(); }

    std::shared_ptr<TableRegistry> registry = std::make_shared<TableRegistry>();
    std::shared_ptr<core::InMemoryPreferences> prefs = std::make_shared<core::InMemoryPreferences>();
    std::shared_ptr<core::LocalSettingsController> settings;
    // Declared last and so destroyed first, while the settings and the registry it was given still
    // exist.
    std::unique_ptr<BlenderExecutableStateController> controller;
};

// Calls the static lookup directly, without a controller. The ProgID command is tried first and
// the older registration second; a candidate counts only if its file exists.
TEST_F(DiscoveryTest, RegistryCases)
{
    const std::string progIdBlender = linkBlender("Blender 4.4/blender");
    const std::string legacyBlender = linkBlender("old/blender");
    // The name found among the ProgIDs is a part of this key, and the key's default value is the
    // command to parse.
    const std::string progIdCommand = "SOFTWARE\\Classes\\blender.4.4\\shell\\open\\command";
    struct Case {
        const char* name;
        std::map<std::string, std::vector<std::string>> names;
        std::map<std::string, std::optional<std::string>> defaults;
        std::optional<std::string> path; // none: notFound
    };
    // The command names blender-launcher while the link made above is called blender, so the first
    // case passes only if the launcher's name is rewritten before the file is looked up.
    const std::string launcher = "\"" + core::toUtf8(home.path() / "Blender 4.4" / "blender-launcher") + "\" \"%1\"";
    const std::string legacy = "\"" + legacyBlender + "\" \"%1\"";
    // "blendfile" is listed first yet passed over, and "BLENDER.upper" is not accepted, so the
    // match is on the lower-case name. The case without quotes has no older registration to fall
    // back on and ends with no path.
    const Case cases[] = {
        {"ProgID with its launcher command",
         {{kProgIds, {"blendfile", "blender.4.4"}}},
         {{progIdCommand, launcher}},
         progIdBlender},
        {"a command without quotes",
         {{kProgIds, {"blender.4.4"}}},
         {{progIdCommand, progIdBlender + " %1"}},
         std::nullopt},
        {"no value named blender: the older registration",
         {{kProgIds, {"Other.File", "BLENDER.upper"}}},
         {{kLegacy, legacy}},
         legacyBlender},
        {"both registrations: the ProgID wins",
         {{kProgIds, {"blender.4.4"}}},
         {{progIdCommand, launcher}, {kLegacy, legacy}},
         progIdBlender},
        {"ProgID names a missing file: the older one",
         {{kProgIds, {"blender.4.4"}}},
         {{progIdCommand, "\"/nowhere/blender\""}, {kLegacy, legacy}},
         legacyBlender},
        {"no default value", {}, {{kLegacy, std::nullopt}}, std::nullopt},
        {"nothing registered", {}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both tables are replaced whole, so no case sees entries of the one before it.
        registry->names = c.names;
        registry->defaults = c.defaults;
        const auto [path, version] = runTask(BlenderExecutableStateController::getBlenderExecutablePath(*registry));
        EXPECT_EQ(path, c.path);
        // The version accompanies a path and is absent without one; no registry entry here holds
        // 4.4.3, it is the executable's own answer.
        EXPECT_EQ(version, c.path ? std::optional(SemVer{4, 4, 3}) : std::nullopt);
    }
}

TEST_F(DiscoveryTest, StartUpFindsBlenderThroughTheRegistry)
{
    const std::string blender = linkBlender("b/blender");
    registry->defaults[kLegacy] = "\"" + blender + "\" \"%1\"";
    start(blender, std::nullopt); // a path without its version is ignored
    ASSERT_TRUE(settled());
    EXPECT_EQ(controller->state(), BlenderExecutableState::autoFound(blender, {4, 4, 3}, addonsFolder("4.4")));
    EXPECT_TRUE(controller->versionValid());

    // A later settings change does not discover again.
    const int reads = registry->reads;
    // Changes a setting that has nothing to do with Blender. Events are then processed so that a
    // queued reaction would have raised the read count before it is compared.
    settings->setSceneDefaultLocation("/somewhere");
    QCoreApplication::processEvents();
    EXPECT_EQ(registry->reads, reads);
    EXPECT_EQ(controller->state(), BlenderExecutableState::autoFound(blender, {4, 4, 3}, addonsFolder("4.4")));
}

// A stored path with its version wins over discovery: the registry is not read even once.
TEST_F(DiscoveryTest, AStoredChoiceIsTakenAsItIs)
{
    // The executable would report 4.4.0 while 4.4.3 is stored, so the state expected below shows
    // that the stored version is kept and not replaced by the reported one.
    env.set("FAKE_BLENDER_VERSION", "4.4.0");
    const std::string blender = linkBlender("picked/blender");
    start(blender, SemVer{4, 4, 3});
    ASSERT_TRUE(settled());
    EXPECT_EQ(controller->state(), BlenderExecutableState::userSelected(blender, {4, 4, 3}, addonsFolder("4.4")));
    EXPECT_EQ(registry->reads, 0);

    // A stored executable that no longer answers keeps its stored version, without add-ons folder.
    controller.reset();
    // The controller goes first, as it was built on these settings; start() then makes both again
    // from newly written preferences.
    settings.reset();
    start("/gone/blender", SemVer{4, 4, 3});
    ASSERT_TRUE(settled());
    EXPECT_EQ(controller->state(), BlenderExecutableState::userSelected("/gone/blender", {4, 4, 3}, std::nullopt));
}

TEST_F(DiscoveryTest, WithoutAddonsFolderAutoGivesNotFoundAndStartUpAuto)
{
    // Answers its version once only: the add-ons folder (a second run) cannot be derived.
    const std::string counter = core::toUtf8(home.path() / "count");
    // The first run creates the counter file and prints the version; the second finds that file
    // and exits with 3, printing nothing.
    const std::string once = script(
        "once/blender", "if [ -e '" + counter + "' ]; then exit 3; fi\ntouch '" + counter + "'\necho 'Blender 4.4.3'");
    registry->defaults[kLegacy] = "\"" + once + "\"";
    start();
    ASSERT_TRUE(settled());
    EXPECT_EQ(controller->state(), BlenderExecutableState::autoFound(once, {4, 4, 3}, std::nullopt));

    // Without the counter file the script answers once more, so the version is found again and
    // only the add-ons folder is lacking. Start-up accepted that as found, whereas setAutoFind()
    // reports not found.
    std::filesystem::remove(counter);
    runTask(controller->setAutoFind());
    EXPECT_EQ(controller->state(), BlenderExecutableState::notFound());
}

// Covers each way out of the path dialogs. Dismissing or cancelling keeps the stored choice, while
// Auto and a picked file that gives no version both clear it.
TEST_F(DiscoveryTest, SetBlenderPathAnswers)
{
    const std::string found = linkBlender("found/blender");
    const std::string picked = linkBlender("picked/blender");
    // This script exits with 0, so it is the missing version text that turns it down, not a failed
    // run.
    const std::string silent = script("silent/blender", "echo 'no version here'");
    registry->defaults[kLegacy] = "\"" + found + "\"";
    using Answer = BlenderPathChooser::Answer;
    struct Case {
        const char* name;
        Answer answer;
        std::optional<std::string> file;
        BlenderExecutableState state;
        std::optional<std::string> storedPath;
    };
    // Nothing exists at this path, which is why the state has the stored version but no add-ons
    // folder.
    const BlenderExecutableState before = BlenderExecutableState::userSelected(
        "/before/blender", {4, 4, 3}, std::nullopt);
    const Case cases[] = {
        {"dismissed: nothing changes", Answer::dismissed, std::nullopt, before, "/before/blender"},
        {"picker cancelled: nothing changes", Answer::manual, std::nullopt, before, "/before/blender"},
        {"Auto: detected, the choice cleared",
         Answer::automatic,
         std::nullopt,
         BlenderExecutableState::autoFound(found, {4, 4, 3}, addonsFolder("4.4")),
         std::nullopt},
        {"Manual: picked and stored",
         Answer::manual,
         picked,
         BlenderExecutableState::userSelected(picked, {4, 4, 3}, addonsFolder("4.4")),
         picked},
        {"Manual: no version, the choice cleared",
         Answer::manual,
         silent,
         BlenderExecutableState::notFound(),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case begins again from the same stored choice, so what one case cleared or stored
        // cannot reach the next.
        controller.reset();
        settings.reset();
        start("/before/blender", SemVer{4, 4, 3});
        ASSERT_TRUE(settled());
        FixedChooser chooser(c.answer, c.file);
        runTask(controller->selectExecutablePath(chooser));
        // The picked file is adopted without being awaited.
        EXPECT_TRUE(waitUntil([&] { return controller->state() == c.state; })) << controller->state().toString();
        // Read after the wait above, since the stored path may change only once the picked file is
        // adopted.
        EXPECT_EQ(stored().blenderExecutablePath, c.storedPath);
        // A cancelled picker was opened too and has recorded its extensions; with the other
        // answers it stays unopened and there is nothing to compare.
        if (c.answer == Answer::manual) {
            EXPECT_EQ(chooser.offered, executablePickerExtensions(runningOnWindows()));
        }
    }
}

// Where there is no Windows registry, the search path takes its place: folder a is empty and comes
// first, so the answer has to come from folder b.
TEST(PathBlenderRegistry, NamesTheFirstBlenderOnPath)
{
    qh::test::TempHome home;
    const auto a = home.path() / "a";
    const auto b = home.path() / "b";
    std::filesystem::create_directories(a);
    std::filesystem::create_directories(b);
    std::filesystem::create_symlink(fakeBlender(), b / "blender");
    const std::string path = core::toUtf8(a) + ":" + core::toUtf8(b);
    PathBlenderRegistry registry(path, {});
    // The search path shows up as the older registration only, so the ProgID lookup finds nothing.
    EXPECT_FALSE(BlenderExecutableStateController::getBlenderModernExecutablePathFromRegistry(registry));
    // The expected path is that of the link itself, not of the file it points to.
    EXPECT_EQ(BlenderExecutableStateController::getBlenderExecutablePathFromRegistry(registry),
              QDir(core::toQString(b)).absoluteFilePath(QStringLiteral("blender")).toStdString());
    // The second argument lists further files to consider; one that does not exist is not
    // reported.
    PathBlenderRegistry none(core::toUtf8(a), {core::toUtf8(a / "missing")});
    EXPECT_FALSE(BlenderExecutableStateController::getBlenderExecutablePathFromRegistry(none));
}

} // namespace
} // namespace qh::blender::test
