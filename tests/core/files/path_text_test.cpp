// The path seam's part without Qt: UTF-8 and UTF-16 text, and paths with
// letters outside ASCII made from and read back as UTF-8 (as Windows
// programs too, where the native form is UTF-16).
#include "core/files/path_text_utf8.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace qh::core {
namespace {

TEST(PathText, Utf8AndUtf16HoldTheSameText)
{
    struct Case {
        const char* utf8;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"", u""},
        {"plain.bin", u"plain.bin"},
        {"J\u00fcrgen \u00d8rsted", u"J\u00fcrgen \u00d8rsted"},
        {"\u0141\u00f3d\u017a \u65e5\u672c", u"\u0141\u00f3d\u017a \u65e5\u672c"},
        {"\U0001F600 a", u"\U0001F600 a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(utf16FromUtf8(c.utf8), c.utf16);
        EXPECT_EQ(utf8FromUtf16(std::u16string_view(c.utf16)), c.utf8);
    }
}

TEST(PathText, InvalidSequencesBecomeReplacementCharacters)
{
    struct Case {
        const char* name;
        std::string utf8;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"stray continuation byte",
         "a\x80"
         "b",
         u"a\uFFFDb"},
        {"byte never in UTF-8", "\xff", u"\uFFFD"},
        {"two-byte form cut short", "\xc3", u"\uFFFD"},
        {"four-byte form cut short",
         "\xf0\x9f\x98"
         "a",
         u"\uFFFDa"},
        {"overlong two-byte form", "\xc0\xaf", u"\uFFFD\uFFFD"},
        {"overlong three-byte form", "\xe0\x80\xaf", u"\uFFFD\uFFFD\uFFFD"},
        {"surrogate", "\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf16FromUtf8(c.utf8), c.utf16);
        EXPECT_EQ(validUtf8(c.utf8), utf8FromUtf16(std::u16string_view(c.utf16)));
    }
    // A lone surrogate in a Windows name.
    EXPECT_EQ(utf8FromUtf16(std::u16string_view(u"a\xD800"
                                                "b")),
              "a\uFFFD"
              "b");
    EXPECT_EQ(utf8FromUtf16(std::u16string_view(u"\xDC00")), "\uFFFD");
}

TEST(PathText, NamesOutsideAsciiNameTheFilesOnDisk)
{
    qh::test::TempHome home;
    const std::vector<std::string> names = {"J\u00fcrgen \u00d8rsted.bin",
                                            "\u0141\u00f3d\u017a \u65e5\u672c \U0001F600.txt"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::filesystem::path folder = home.path() / pathFromUtf8("f\u00f6lder " + name);
        std::filesystem::create_directory(folder);
        const std::filesystem::path file = folder / pathFromUtf8(name);
        std::ofstream(file, std::ios::binary) << "x";
        EXPECT_EQ(toUtf8(pathFromUtf8(toUtf8(file))), toUtf8(file));
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            found.push_back(toUtf8(entry.path().filename()));
            EXPECT_EQ(entry.path(), file);
        }
        EXPECT_EQ(found, std::vector<std::string>{name});
    }
}

TEST(PathText, SuffixesGenericTextAndFileApiNamesKeepNamesOutsideAscii)
{
    qh::test::TempHome home;
    const std::filesystem::path folder = home.path() / pathFromUtf8("J\u00fcrgen \u00d8rsted");
    std::filesystem::create_directory(folder);
    const std::filesystem::path file = folder / pathFromUtf8("\u65e5\u672c.sqlite");

    // A companion named by a suffix is the file the name says.
    const std::filesystem::path companion = withSuffix(file, "-wal \u00e9");
    EXPECT_EQ(toUtf8(companion.filename()), "\u65e5\u672c.sqlite-wal \u00e9");
    EXPECT_EQ(companion.parent_path(), folder);
    std::ofstream(companion, std::ios::binary) << "x";
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        found.push_back(toUtf8(entry.path().filename()));
    }
    EXPECT_EQ(found, std::vector<std::string>{"\u65e5\u672c.sqlite-wal \u00e9"});

    // '/' between the parts on every system.
    EXPECT_EQ(toGenericUtf8(pathFromUtf8("textures") / pathFromUtf8("\u00d8 sky") / "frame.exr"),
              "textures/\u00d8 sky/frame.exr");

    // What a C library that takes UTF-8 names is handed: the UTF-8 text on
    // Windows, the same bytes on POSIX.
    EXPECT_EQ(fileApiName(file), toUtf8(file));
#ifndef _WIN32
    // A POSIX name that is not UTF-8 still names its own file.
    const std::filesystem::path stray = folder / std::filesystem::path::string_type("stray \xff byte");
    EXPECT_EQ(fileApiName(stray), stray.native());
    EXPECT_EQ(toUtf8(stray.filename()), "stray \uFFFD byte");
#endif
}

} // namespace
} // namespace qh::core
