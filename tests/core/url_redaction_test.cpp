#include "core/url_redaction.h"

#include <gtest/gtest.h>

using namespace qh::core;

TEST(UrlRedaction, DropsTheQuery)
{
    struct Case {
        const char* in;
        const char* out;
    };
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
}
