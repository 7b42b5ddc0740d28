#include "core/visual_constants.h"

#include <gtest/gtest.h>

using qh::core::SketchColors;

TEST(SketchColors, AlphaIsTheOpacityOf255RoundedHalfAwayFromZero)
{
    struct Case {
        const char* name;
        std::uint32_t value;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"chipTextColor", SketchColors::chipTextColor, 0xFF819DDE},
        {"selectionTagChipBorder", SketchColors::selectionTagChipBorder, 0x59316BFF},
        {"cardBackground2", SketchColors::cardBackground2, 0x992C2C2E},
        {"quaternaryFill", SketchColors::quaternaryFill, 0x2E747480},
        {"tertiaryFill", SketchColors::tertiaryFill, 0x3D747480},
        {"dividerGlass8", SketchColors::dividerGlass8, 0x14FFFFFF},
        {"dividerGlass10", SketchColors::dividerGlass10, 0x1AFFFFFF},
        {"dividerGlass15", SketchColors::dividerGlass15, 0x26FFFFFF},
        {"dividerGlass30", SketchColors::dividerGlass30, 0x4DFFFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value, c.expected);
    }
}
