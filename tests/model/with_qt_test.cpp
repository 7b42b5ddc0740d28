// The records' parts that go through Qt, which the build without Qt leaves
// out: the log lines under their categories, the local time zone, and the
// file-name rules of a take's export name.

#include "model/iso_date_time.h"
#include "model/take.h"
#include "model/token_type.h"

#include "model_fixtures.h"

#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qh::model {
namespace {

std::vector<std::string> g_warnings;
void captureWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && context.category != nullptr && std::string(context.category) == "TokenType") {
        g_warnings.push_back(message.toStdString());
    }
}

TEST(TokenTypes, UnknownTextWarnsOnceAndWritesTheFixedText)
{
    g_warnings.clear();
    const auto previous = qInstallMessageHandler(captureWarnings);
    const auto known = tokenTypeFromJsonString("ExtraCreditsTokenType");
    const auto lower = tokenTypeFromJsonString("extracreditstokentype");
    qInstallMessageHandler(previous);
    EXPECT_EQ(known, TokenType::extraCredit);
    EXPECT_EQ(lower, TokenType::unknown);
    EXPECT_EQ(tokenTypeToJsonString(lower), "UnknownTokenType");
    EXPECT_EQ(g_warnings, (std::vector<std::string>{"Unknown token type: extracreditstokentype"}));
}

TEST(IsoDateTimes, ALocalReadingIsTheInstantOfTheSystemZone)
{
    // Tests run in UTC, where a local reading is that same instant.
    EXPECT_EQ(IsoDateTime::parse("2024-05-02T08:00:00").toInstant(),
              IsoDateTime::parse("2024-05-02T08:00:00Z").toInstant());
}

TEST(TakeDisplay, ExportFileNamesAreSafe)
{
    struct Row {
        const char* name;
        const char* expected; // empty: only the safety properties are checked
    };
    const Row rows[] = {
        {"Golden hour", "Golden-hour"},
        {"../../evil", ""},
        {"a:b*c?", ""},
        {"CON", ""},
        {"", "t-take1"},
        {"...", "t-take1"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Take take = Take::fromJson(test::loadFixture("takes.json").at(0));
        take.name = r.name;
        const std::string file = take.exportFileName();
        EXPECT_FALSE(file.empty());
        EXPECT_EQ(file.find_first_of("/\\:*?"), std::string::npos) << file;
        EXPECT_NE(file, "..");
        EXPECT_NE(file, "CON");
        if (*r.expected != '\0') {
            EXPECT_EQ(file, r.expected);
        }
    }
}

} // namespace
} // namespace qh::model
