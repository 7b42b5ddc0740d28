#include "core/files/file_name_sanitizer.h"

#include <gtest/gtest.h>

#include <QString>

#include <string>

using qh::core::intialBlendSceneFolder;
using qh::core::sanitizeFileName;

namespace {

struct Case {
    std::string name;
    std::string expected;
};

std::string repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

int utf16Units(const std::string& s)
{
    return static_cast<int>(QString::fromStdString(s).size());
}

} // namespace

TEST(FileNameSanitizer, AppliesTheWindowsRules)
{
    const std::string smile = "\xF0\x9F\x98\x80"; // U+1F600, a surrogate pair in UTF-16
    const Case cases[] = {
        // reserved characters, one "_" each
        {"My:Scene?", "My_Scene_"},
        {"a<b>c\"d|e*f", "a_b_c_d_e_f"},
        {"dir/sub\\file", "dir_sub_file"},
        {std::string("tab\there\x01\0end", 13), "tab_here__end"},
        // white space and dots at the ends
        {"  ..Backlot..  ", "Backlot"},
        {"report . ", "report"},
        {"trailing. . .", "trailing"},
        {"a..b", "a..b"},
        {".hidden", "hidden"},
        // device names before the first dot, in any case
        {"con", "_con"},
        {"Con.blend", "_Con.blend"},
        {"LPT9", "_LPT9"},
        {"nul .txt", "_nul .txt"},
        {"aux.tar.gz", "_aux.tar.gz"},
        {"CONSOLE", "CONSOLE"},
        {"COM10", "COM10"},
        {"xcon", "xcon"},
        // non-ASCII text is kept
        {"Szene \xC3\xBC" + smile, "Szene \xC3\xBC" + smile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sanitizeFileName(c.name, "fallback"), c.expected);
    }
}

TEST(FileNameSanitizer, FallsBackWhenNothingIsLeft)
{
    const Case cases[] = {
        {"", "c-uid1"},
        {"....", "c-uid1"},
        {"   ", "c-uid1"},
        {" . . ", "c-uid1"},
        {"..", "c-uid1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(intialBlendSceneFolder(c.name, "uid1"), c.expected);
    }
    // The fallback is a name from the service too.
    EXPECT_EQ(intialBlendSceneFolder("", "../x"), "c-.._x");
    EXPECT_EQ(sanitizeFileName("..", ".."), "_");
}

TEST(FileNameSanitizer, CutsTo200Utf16Units)
{
    const std::string smile = "\xF0\x9F\x98\x80";
    struct LengthCase {
        const char* label;
        std::string name;
        std::string expected;
    };
    const LengthCase cases[] = {
        {"exactly 200", repeat("a", 200), repeat("a", 200)},
        {"250 cut to 200", repeat("b", 250), repeat("b", 200)},
        // unit 200 would be the first half of a pair: the whole pair goes
        {"pair across the limit", repeat("c", 199) + smile + "d", repeat("c", 199)},
        {"pair ends at the limit", repeat("c", 198) + smile + "d", repeat("c", 198) + smile},
        // the cut must not leave a trailing dot or blank behind
        {"dots at the cut", repeat("e", 190) + repeat(".", 20) + "f", repeat("e", 190)},
        // a device prefix does not push the name over the limit
        {"device with long extension", "con." + repeat("g", 200), "_con." + repeat("g", 195)},
        // stripping after the cut may expose a device name
        {"device after cut", "NUL" + repeat(" ", 200) + "x", "_NUL"},
    };
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string out = sanitizeFileName(c.name, "fallback");
        EXPECT_EQ(out, c.expected);
        EXPECT_LE(utf16Units(out), 200);
    }
}

TEST(FileNameSanitizer, NamesInOneFolderDifferInMoreThanCase)
{
    struct Step {
        std::string stem;
        std::string tail;
        std::string expected;
    };
    const std::string longStem = repeat("p", 230);
    const Step steps[] = {
        {"Render-Beauty", ".exr", "Render-Beauty.exr"},
        // Windows keeps one file for these
        {"Render-beauty", ".exr", "Render-beauty-2.exr"},
        {"RENDER-BEAUTY", ".EXR", "RENDER-BEAUTY-3.EXR"},
        // a stem that looks like a numbered one is numbered in turn
        {"render-beauty-2", ".exr", "render-beauty-2-2.exr"},
        {"\xC3\x84rger", ".png", "\xC3\x84rger.png"},
        {"\xC3\xA4rger", ".png", "\xC3\xA4rger-2.png"},
        // stems that the length limit cuts alike
        {longStem + "-a", ".jpg", repeat("p", 196) + ".jpg"},
        {longStem + "-b", ".jpg", repeat("p", 194) + "-2.jpg"},
        // nothing left of the stem: the fallback, numbered alike
        {"..", ".exr", "fallback.exr"},
        {" . ", ".exr", "fallback-2.exr"},
        // the device rule looks at the whole name
        {"CON", "-backplate.mp4", "CON-backplate.mp4"},
        {"con", ".exr", "_con.exr"},
    };
    qh::core::UniqueFileNames names;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.stem.substr(0, 20));
        const std::string name = names.add(s.stem, s.tail, "fallback");
        EXPECT_EQ(name, s.expected);
        EXPECT_LE(utf16Units(name), 200);
    }
}

TEST(FileNameSanitizer, ShortenedNamesAreStableAndStayApart)
{
    using qh::core::shortenFileName;
    const std::string smile = "\xF0\x9F\x98\x80";
    EXPECT_EQ(shortenFileName("Backlot", 7), "Backlot");
    const std::string x = shortenFileName(repeat("a", 100) + "x", 40);
    const std::string y = shortenFileName(repeat("a", 100) + "y", 40);
    EXPECT_EQ(utf16Units(x), 40);
    EXPECT_EQ(x.substr(0, 32), repeat("a", 31) + "~");
    EXPECT_NE(x, y);
    EXPECT_EQ(shortenFileName(repeat("a", 100) + "x", 40), x);
    // never half a surrogate pair, nor a dot or blank before the tag
    const std::string pair = shortenFileName(repeat("b", 30) + smile + repeat("c", 20), 40);
    EXPECT_EQ(pair.substr(0, 31), repeat("b", 30) + "~");
    const std::string dots = shortenFileName(repeat("d", 29) + ". " + repeat("e", 20), 40);
    EXPECT_EQ(dots.substr(0, 30), repeat("d", 29) + "~");
    // no room at all: one unit of the name and the tag
    EXPECT_EQ(utf16Units(shortenFileName(repeat("f", 50), 3)), 10);
}
