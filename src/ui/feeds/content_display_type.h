#pragma once
// How a feed lays out its rows: one under another, in a grid, or in a list
// that does not scroll by itself (inside another scroll view).

#include <string>
#include <variant>

namespace qh::ui::feeds {

struct ContentDisplayList {
    bool operator==(const ContentDisplayList&) const = default;
};

struct ContentDisplayGrid {
    int crossAxisCount = 4;
    double childAspectRatio = 1.0;
    double mainAxisSpacing = 22;
    double crossAxisSpacing = 22;
    double mainAxisExtent = 250;
    bool operator==(const ContentDisplayGrid&) const = default;
};

struct ContentDisplayStaticList {
    bool operator==(const ContentDisplayStaticList&) const = default;
};

struct ContentDisplayType {
    std::variant<ContentDisplayList, ContentDisplayGrid, ContentDisplayStaticList> value;

    static ContentDisplayType list() { return {ContentDisplayList{}}; }
    static ContentDisplayType grid(int crossAxisCount, double childAspectRatio, double mainAxisSpacing = 22,
                                   double crossAxisSpacing = 22, double mainAxisExtent = 250)
    {
        return {ContentDisplayGrid{crossAxisCount, childAspectRatio, mainAxisSpacing, crossAxisSpacing, mainAxisExtent}};
    }
    static ContentDisplayType staticList() { return {ContentDisplayStaticList{}}; }

    bool isGrid() const { return std::holds_alternative<ContentDisplayGrid>(value); }
    bool isStaticList() const { return std::holds_alternative<ContentDisplayStaticList>(value); }

    // "ContentDisplayType.list()", "ContentDisplayType.grid(crossAxisCount: 4, ...)", "ContentDisplayType.staticList()"
    std::string toString() const;
    bool operator==(const ContentDisplayType&) const = default;
};

} // namespace qh::ui::feeds
