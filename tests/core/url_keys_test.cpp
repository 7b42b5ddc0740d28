/*
 * Covers two ways of reading a signed URL: CacheKeys turns it into a cache key that does not
 * depend on the query, and UrlHelpers turns the query into a Cookie header. The key starts at a
 * process-wide marker that tests may change, so the fixture puts the default back after each of
 * its tests. The header tests need no such state and compare whole header maps.
 */
#include "core/cache_keys.h"
#include "core/url_helpers.h"

#include <gtest/gtest.h>

using qh::core::CacheKeys;
using qh::core::UrlHelpers;

namespace {
// Restores the process-wide marker whatever a test set.
class CacheKeysTest : public ::testing::Test {
protected:
    void TearDown() override { CacheKeys::setCdnMarker(std::string(CacheKeys::kDefaultCdnMarker)); }
};
} // namespace

TEST_F(CacheKeysTest, KeepsThePathFromTheMarkerAndDropsTheQuery)
{
    CacheKeys::setCdnMarker("cdn.example.net/");
    struct Case {
        const char* url;
        std::optional<std::string> suffix;
        const char* expected;
    };
    // The first two rows differ only in their query and must share a key, so a newly signed URL
    // finds the same entry. Text before the marker is dropped, slashes become underscores, and a
    // suffix is joined with one more underscore. In the last row the marker occurs only in the
    // query, which is cut off first, so the URL counts as having no marker.
    const Case cases[] = {
        {"https://d1.cdn.example.net/scenes/ab-c/thumb.v2.png?Expires=1&Signature=x", std::nullopt,
         "cdn.example.net_scenes_ab-c_thumb.v2.png"},
        {"https://d1.cdn.example.net/scenes/ab-c/thumb.v2.png?Expires=2&Signature=y", std::nullopt,
         "cdn.example.net_scenes_ab-c_thumb.v2.png"},
        {"https://d1.cdn.example.net/r/1/still.jpg?s=1", std::string("render_square"),
         "cdn.example.net_r_1_still.jpg_render_square"},
        {"https://d1.cdn.example.net/r/1/still.jpg", std::string("render_thumbnail"),
         "cdn.example.net_r_1_still.jpg_render_thumbnail"},
        {"https://d1.cdn.example.net/", std::nullopt, "cdn.example.net_"},
        {"https://d1.cdn.example.net/a?b/c?d", std::nullopt, "cdn.example.net_a"},
        // No marker: the whole URL up to its query.
        {"https://elsewhere.org/a/b.png?sig=1", std::nullopt, "https:__elsewhere.org_a_b.png"},
        {"https://elsewhere.org/a.png?next=https://d1.cdn.example.net/x", std::string("s"),
         "https:__elsewhere.org_a.png_s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(CacheKeys::getCacheUrl(c.url, c.suffix), c.expected);
    }
}

TEST_F(CacheKeysTest, MarkerIsASettingWithADefault)
{
    // Holds only while no earlier test leaves its own marker behind, which is what the fixture's
    // TearDown ensures.
    EXPECT_EQ(CacheKeys::cdnMarker(), CacheKeys::kDefaultCdnMarker);
    EXPECT_EQ(CacheKeys::getCacheUrl("https://d9.cloudfront.net/a/b.png?x=1"), "cloudfront.net_a_b.png");
    CacheKeys::setCdnMarker("127.0.0.1:8080/");
    EXPECT_EQ(CacheKeys::getCacheUrl("http://127.0.0.1:8080/files/a.png?sig=1"), "127.0.0.1:8080_files_a.png");
}

TEST(UrlHelpers, BuildsOneCookieHeaderFromTheQueryPairs)
{
    using Headers = std::map<std::string, std::string>;
    struct Case {
        const char* url;
        Headers expected;
    };
    // Without a "?" there is no header at all, but a query with no usable pair still gives a
    // Cookie header with an empty value. A pair needs exactly one "=": "a=b=c" is left out, while
    // an empty name or value is accepted.
    const Case cases[] = {
        {"https://s.cloudfront.net/v/master.m3u8?Policy=p&Signature=s&Key-Pair-Id=k",
         {{"Cookie", "CloudFront-Policy=p;CloudFront-Signature=s;CloudFront-Key-Pair-Id=k;"}}},
        {"https://s.cloudfront.net/v/master.m3u8", {}},
        {"https://s.cloudfront.net/v?", {{"Cookie", ""}}},
        {"https://s.cloudfront.net/v?novalue&flag", {{"Cookie", ""}}},
        {"https://s.cloudfront.net/v?a=b=c&d=e", {{"Cookie", "CloudFront-d=e;"}}},
        {"https://s.cloudfront.net/v?a=&=b", {{"Cookie", "CloudFront-a=;CloudFront-=b;"}}},
        // Only the text between the first and second "?" counts; nothing is decoded.
        {"https://s/v?a=%3D1&b=2?c=3", {{"Cookie", "CloudFront-a=%3D1;CloudFront-b=2;"}}},
        {"https://s/v?&&x=1&", {{"Cookie", "CloudFront-x=1;"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(UrlHelpers::getHeadersFromUrl(c.url), c.expected);
    }
}

// A pair that could end the header line (or cut it) is left out, so a signed
// URL can never add a header to the stream requests.
TEST(UrlHelpers, LeavesOutPairsThatHoldALineBreakOrNul)
{
    using Headers = std::map<std::string, std::string>;
    using namespace std::string_literals;
    struct Case {
        const char* name;
        // A std::string and not a char pointer, because one input holds a NUL that would otherwise
        // end the text early.
        std::string url;
        Headers expected;
    };
    // Only the affected pair is dropped, whole and not shortened, and its neighbours stay: from a,
    // b and c with a line break in b, the header keeps a and c.
    const Case cases[] = {
        {"CR LF in a value", "https://s/v?a=1&b=x\r\nX-Evil: 1&c=3"s, {{"Cookie", "CloudFront-a=1;CloudFront-c=3;"}}},
        {"LF in a name", "https://s/v?a\nb=1&c=3"s, {{"Cookie", "CloudFront-c=3;"}}},
        {"CR alone", "https://s/v?a=1\r"s, {{"Cookie", ""}}},
        {"NUL", "https://s/v?a=1&b=2\0x&c=3"s, {{"Cookie", "CloudFront-a=1;CloudFront-c=3;"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UrlHelpers::getHeadersFromUrl(c.url), c.expected);
    }
}
