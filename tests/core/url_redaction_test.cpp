/*
 * Checks that queries are replaced by a fixed mark, both in a single URL and in URLs found inside
 * longer text, while the rest stays readable.
 */
#include "core/url_redaction.h"

#include <gtest/gtest.h>

using namespace qh::core;

TEST(UrlRedaction, DropsEveryQuery)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // A bare "?" is marked too, so the output does not tell an empty query from a full one.
    const Case urls[] = {
        {"https://cdn.example/a/b.tar_zst?Policy=p&Signature=s", "https://cdn.example/a/b.tar_zst?<redacted>"},
        {"https://cdn.example/a/b.tar_zst", "https://cdn.example/a/b.tar_zst"},
        {"https://cdn.example/a?", "https://cdn.example/a?<redacted>"},
        {"", ""},
    };
    for (const Case& c : urls) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(redactUrlQuery(c.in), c.out);
    }
    // Within text, a query ends at a blank or a quote, the scheme matches in either case, and a
    // "?" outside a URL is left alone.
    const Case texts[] = {
        {"GET https://h/x?token=abc failed: 403", "GET https://h/x?<redacted> failed: 403"},
        {"\"HTTP://H/x?a=1\" and 'http://h/y?b=2'", "\"HTTP://H/x?<redacted>\" and 'http://h/y?<redacted>'"},
        {"no url here? none", "no url here? none"},
        {"tail https://h/z?sig=1", "tail https://h/z?<redacted>"},
        {"https://", "https://"},
    };
    for (const Case& c : texts) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(redactUrlsInText(c.in), c.out);
    }
}
