#include "core/files/folders.h"
#include "core/settings/in_memory_preferences.h"
#include "core/settings/json_file_preferences.h"
#include "support/flush_log.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

using namespace qh::core;
namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeAll(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

class JsonFilePreferencesTest : public ::testing::Test {
protected:
    qh::test::TempHome home;
    fs::path file = home.path() / "config" / "preferences.json";
};

} // namespace

TEST_F(JsonFilePreferencesTest, ValuesOutliveTheStore)
{
    const std::string settings = R"({"initialized":true,"scene_location_path":"C:\\S \"x\"","runtimeType":"default"})";
    {
        auto prefs = JsonFilePreferences::open(file);
        EXPECT_EQ(prefs->getString(prefkeys::kLocalSettings), std::nullopt);
        prefs->setString(prefkeys::kLocalSettings, settings);
        prefs->setInt(prefkeys::kAppVersion, 120);
        prefs->setInt(prefkeys::kAppPort, 9123);
        prefs->setString("gone", "soon");
        prefs->remove("gone");
        // Reads answer at once, before the disk has the change.
        EXPECT_EQ(prefs->getInt(prefkeys::kAppPort), 9123);
    }
    auto reopened = qh::test::runTask(JsonFilePreferences::openAsync(file));
    EXPECT_EQ(reopened->getString(prefkeys::kLocalSettings), settings);
    EXPECT_EQ(reopened->getInt(prefkeys::kAppVersion), 120);
    EXPECT_EQ(reopened->getInt(prefkeys::kAppPort), 9123);
    EXPECT_EQ(reopened->getString("gone"), std::nullopt);
    // A value of the other type reads as absent instead of failing the caller.
    EXPECT_EQ(reopened->getInt(prefkeys::kLocalSettings), std::nullopt);
    EXPECT_EQ(reopened->getString(prefkeys::kAppPort), std::nullopt);
}

TEST_F(JsonFilePreferencesTest, AWriteSurvivesAPowerCut)
{
    {
        auto prefs = JsonFilePreferences::open(file);
        prefs->setInt(prefkeys::kAppPort, 1);
    }
    qh::test::FlushLog log(file);
    {
        auto prefs = JsonFilePreferences::open(file);
        prefs->setInt(prefkeys::kAppPort, 2);
    }
    EXPECT_TRUE(log.flushed(file.parent_path(), true)) << "the folder was not flushed after the rename";
}

TEST_F(JsonFilePreferencesTest, QuickWritesAllHoldAndLeaveNoTemporaryFiles)
{
    auto prefs = JsonFilePreferences::open(file);
    for (int i = 0; i < 200; ++i) {
        prefs->setInt("counter", i);
        prefs->setString("key" + std::to_string(i % 7), std::to_string(i));
    }
    prefs->waitForWrites();
    auto again = JsonFilePreferences::open(file);
    EXPECT_EQ(again->getInt("counter"), 199);
    for (int k = 0; k < 7; ++k) {
        const int last = 199 - ((199 - k) % 7);
        EXPECT_EQ(again->getString("key" + std::to_string(k)), std::to_string(last));
    }
    int entries = 0;
    for (const auto& e : fs::directory_iterator(file.parent_path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

TEST_F(JsonFilePreferencesTest, UnreadableFileIsKeptAndTheStoreStartsEmpty)
{
    const char* cases[] = {"{\"localSettings_v1\": \"trunc", "[1,2]", "", "\xFF\xFE\x00", "null"};
    for (const char* bad : cases) {
        SCOPED_TRACE(bad);
        writeAll(file, bad);
        auto prefs = JsonFilePreferences::open(file);
        EXPECT_EQ(prefs->getString(prefkeys::kLocalSettings), std::nullopt);
        EXPECT_EQ(readAll(fs::path(file).concat(".corrupt")), bad);
        // Still writable: the next change replaces the bad file.
        prefs->setInt(prefkeys::kAppPort, 9001);
        prefs->waitForWrites();
        EXPECT_EQ(JsonFilePreferences::open(file)->getInt(prefkeys::kAppPort), 9001);
    }
}

TEST_F(JsonFilePreferencesTest, DefaultFileIsInTheConfigFolder)
{
    Folders folders(FolderRoots{{}, {}, {}, {}, home.path() / "cfg"});
    EXPECT_EQ(JsonFilePreferences::defaultFile(folders), home.path() / "cfg" / "preferences.json");
}

TEST(InMemoryPreferences, TypedLikeTheFileStore)
{
    InMemoryPreferences prefs;
    prefs.setString("s", "text");
    prefs.setInt("i", -5);
    EXPECT_EQ(prefs.getString("s"), "text");
    EXPECT_EQ(prefs.getInt("i"), -5);
    EXPECT_EQ(prefs.getInt("s"), std::nullopt);
    prefs.remove("s");
    EXPECT_EQ(prefs.getString("s"), std::nullopt);
}
