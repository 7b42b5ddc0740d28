/*
 * Pins down the text helpers with tables of inputs and exact outputs: cleaning of Python stack
 * traces, parsing and writing of hex colours, capitalizing, and digit grouping. The helpers are
 * called as plain functions and the tests share no state, so a row can be added or changed without
 * regard to the others.
 */
#include "core/errors.h"
#include "core/text.h"

#include <gtest/gtest.h>

#include <climits>

namespace text = qh::core::text;
using qh::core::FormatError;

TEST(StackTraceSanitizer, AppliesEachCleaningStep)
{
    struct Case {
        const char* name;
        const char* input;
        const char* expected;
    };
    // Only the matched part goes, not the blanks around it: removing the frame from "a File ...
    // <module> b" leaves two spaces. A full import or error line disappears together with its line
    // break, while an exception in mid-line leaves the text before it and the break.
    const Case cases[] = {
        {"module frame", "a File \"/x/render.py\", line 12, in <module> b", "a  b"},
        {"error line to its end", "start\nValueError: bad value here\nnext", "start\nnext"},
        {"exception line to its end", "x RuntimeException: boom: more\ny", "x \ny"},
        {"from import line", "from bpy.types import Operator, Panel\nkeep", "keep"},
        {"import line", "  import os, sys\nkeep", "keep"},
        {"mount noise", "could not get a list of mounted file-systems\nkeep", "keep"},
        {"frame noise", "unknown argument, loading as file: --frame_start keep", "keep"},
        {"traceback header", "Traceback (most recent call last):\n  body", "body"},
        {"file reference", "File \"/a/b.py\", line 3, in run", "in run"},
        {"line reference alone", "x, line 42, y", "x y"},
        {"carets and tildes", "call()\n    ^^^^~~~^\nnext", "call()\nnext"},
        {"blank runs collapse", "a\n\n \t\n\nb\n\nc", "a\nb\nc"},
        {"trim", "  \n text \n\t ", "text"},
        {"nothing to clean", "plain words\non two lines", "plain words\non two lines"},
        {"patterns stay within one line", "File \"a\nb\", line 1, in <module>", "File \"a\nb\" in <module>"},
        {"carriage return ends a line", "KeyError: 'x'\r\nnext", "next"},
        {"case-sensitive", "valueerror: lower\nIMPORT x", "valueerror: lower\nIMPORT x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text::toStackTraceSanitized(c.input), c.expected);
    }
}

TEST(StackTraceSanitizer, CleansARendererTrace)
{
    // The raise line survives because its FileNotFoundError is followed by a bracket, whereas the
    // last line has a colon after the name and is removed. The final trim takes the indent of the
    // first line left, so "run(scene)" starts at column zero while later lines keep theirs.
    const char* trace = "Traceback (most recent call last):\n"
                        "  File \"/opt/render/main.py\", line 88, in <module>\n"
                        "    run(scene)\n"
                        "  File \"/opt/render/pipeline.py\", line 14, in run\n"
                        "    from bpy.ops import render\n"
                        "    frame = load_frames(path)\n"
                        "            ^^^^^^^^^^^^^^^^^\n"
                        "  File \"/opt/render/frames.py\", line 7, in load_frames\n"
                        "    raise FileNotFoundError(path)\n"
                        "FileNotFoundError: /data/take/frames missing\n";
    EXPECT_EQ(text::toStackTraceSanitized(trace),
              "run(scene)\n   in run\n    frame = load_frames(path)\n   in load_frames\n    raise FileNotFoundError(path)");
}

TEST(StackTraceSanitizer, HandlesLongTexts)
{
    std::string big;
    // Each block is 46 bytes, so the input is 920,000 bytes long, enough to expose a pattern that
    // recurses or backtracks too deeply.
    for (int i = 0; i < 20000; ++i) {
        big += "  File \"/opt/x.py\", line 1, in f\n    step()\n\n\n";
    }
    const std::string cleaned = text::toStackTraceSanitized(big);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(cleaned.rfind("in f\n    step()", 0), 0u);
}

TEST(HexColours, ReadsSixAndEightDigits)
{
    struct Case {
        const char* text;
        std::uint32_t argb;
    };
    // The first character is dropped whatever it is, as "x112233" shows. Eight digits are taken as
    // they are, while FF goes in front of shorter ones: "#fff" becomes FFFFF, which is 0x000FFFFF
    // with an alpha of zero.
    const Case cases[] = {
        {"#0aabff", 0xFF0AABFF}, {"#3366CC", 0xFF3366CC}, {"#803366CC", 0x803366CC},
        {"#00000000", 0x00000000}, {"#fff", 0x000FFFFF}, {"x112233", 0xFF112233},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text::fromHexString(c.text), c.argb);
    }
}

TEST(HexColours, RefusesTextsThatAreNotHexadecimal)
{
    // Signs, blanks and a second prefix are listed because common number parsers accept them. The
    // last text has 17 digits, one more than 64 bits can hold.
    for (const char* t : {"", "#zzzzzz", "#12345g", "#-12345", "#+12345", "# 123456", "#123456 ", "#0x123456",
                          "#12345678901234567"}) {
        SCOPED_TRACE(t);
        EXPECT_THROW(text::fromHexString(t), FormatError);
    }
}

TEST(HexColours, WritesUpperCaseRgbWithoutAlpha)
{
    EXPECT_EQ(text::colorToHex(0xFF0AABFF), "#0AABFF");
    // The alpha byte 80 is dropped and the rest is padded to six digits, so a colour with
    // transparency does not survive a round trip.
    EXPECT_EQ(text::colorToHex(0x80000001), "#000001");
    EXPECT_EQ(text::colorToHex(text::fromHexString("#803366cc")), "#3366CC");
}

TEST(Capitalize, UpperCasesTheFirstCharacterOnly)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // Works on characters, not bytes: the two-byte "é" is changed as a whole, "ß" grows into two
    // letters, and the four-byte character comes back intact.
    const Case cases[] = {
        {"processing", "Processing"}, {"a", "A"},         {"already Up", "Already Up"}, {"éclair", "Éclair"},
        {"ßa", "SSa"},                {"1st", "1st"},     {"", ""},                     {"\xF0\x9D\x92\xB6x", "\xF0\x9D\x92\xB6x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(text::capitalize(c.in), c.out);
    }
}

TEST(Credits, GroupsDigitsInUsEnglish)
{
    struct Case {
        std::int64_t amount;
        const char* text;
    };
    // Groups are counted from the right without the sign, so -123456 has no comma after the minus.
    // INT64_MIN is included because its magnitude does not fit in a signed 64-bit integer.
    const Case cases[] = {
        {0, "0"},
        {950, "950"},
        {1000, "1,000"},
        {1234567, "1,234,567"},
        {-950, "-950"},
        {-1234, "-1,234"},
        {-123456, "-123,456"},
        {INT64_MAX, "9,223,372,036,854,775,807"},
        {INT64_MIN, "-9,223,372,036,854,775,808"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text::toCreditsString(c.amount), c.text);
    }
}
