/*
 * Prints a display type as text, with the five grid fields in declaration order and the two list
 * forms by name alone.
 */
#include "ui/feeds/content_display_type.h"

#include <charconv>

namespace qh::ui::feeds {

namespace {

// Doubles as the text forms print them: "22.0", "1.1574074074074074".
std::string number(double v)
{
    char buffer[32];
    // Gives the shortest digits that read back as the same double, independent of locale. No
    // terminating zero is written, so the end pointer bounds the string.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
    std::string text(buffer, end);
    // A whole number such as 250 comes out as "250" and becomes "250.0"; "1e+30" has an exponent
    // and stays.
    if (text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

} // namespace

std::string ContentDisplayType::toString() const
{
    if (const auto* g = std::get_if<ContentDisplayGrid>(&value)) {
        return "ContentDisplayType.grid(crossAxisCount: " + std::to_string(g->crossAxisCount) + ", childAspectRatio: "
               + number(g->childAspectRatio) + ", mainAxisSpacing: " + number(g->mainAxisSpacing)
               + ", crossAxisSpacing: " + number(g->crossAxisSpacing) + ", mainAxisExtent: " + number(g->mainAxisExtent)
               + ")";
    }
    return isStaticList() ? "ContentDisplayType.staticList()" : "ContentDisplayType.list()";
}

} // namespace qh::ui::feeds
