// The names Windows treats apart, as the part without Qt judges them (also
// run as a Windows program): one table of good names and of each fault.
#include "core/files/windows_names.h"

#include <gtest/gtest.h>

#include <string>

namespace qh::core {
namespace {

using F = WindowsNameFault;

TEST(WindowsNames, EachComponentIsJudgedAsWindowsWouldKeepIt)
{
    struct Case {
        std::string name;
        WindowsNameFault fault;
    };
    const Case cases[] = {
        // names Windows keeps as written
        {"scene.blend", F::none},
        {"my texture (2).png", F::none},
        {".hidden", F::none},
        {"a..b", F::none},
        {" leading blank", F::none},
        {"J\u00fcrgen \u00d8rsted.exr", F::none},
        {"CONSOLE", F::none},
        {"COM10", F::none},
        {"COM0", F::none},
        {"LPT", F::none},
        {"xnul.txt", F::none},
        {"con_", F::none},
        {"aux-2.png", F::none},
        // a colon names an alternate data stream
        {"a:b", F::streamColon},
        {"scene.blend:Zone.Identifier", F::streamColon},
        {"C:", F::streamColon},
        // characters Windows refuses
        {"a<b", F::reservedCharacter},
        {"a>b", F::reservedCharacter},
        {"say \"hi\"", F::reservedCharacter},
        {"a|b", F::reservedCharacter},
        {"why?", F::reservedCharacter},
        {"*.png", F::reservedCharacter},
        {"a\\b", F::reservedCharacter},
        {std::string("a\x01"
                     "b"),
         F::controlCharacter},
        {std::string("tab\there"), F::controlCharacter},
        {std::string("\x1f"), F::controlCharacter},
        // device names, in any case, with or without an extension
        {"aux.png", F::deviceName},
        {"CON", F::deviceName},
        {"nul.txt", F::deviceName},
        {"Nul.tar.gz", F::deviceName},
        {"nul .txt", F::deviceName},
        {"prn", F::deviceName},
        {"COM1", F::deviceName},
        {"com9.bin", F::deviceName},
        {"LPT9", F::deviceName},
        {"lpt1.", F::deviceName},
        {"COM\u00b9", F::deviceName},
        {"lpt\u00b3.txt", F::deviceName},
        // endings Windows drops
        {"name.", F::trailingDotOrBlank},
        {"name ", F::trailingDotOrBlank},
        {"...", F::trailingDotOrBlank},
        {"folder. .", F::trailingDotOrBlank},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(windowsNameFault(c.name), c.fault);
        EXPECT_EQ(isWindowsDeviceName(c.name), c.fault == F::deviceName);
    }
}

} // namespace
} // namespace qh::core
