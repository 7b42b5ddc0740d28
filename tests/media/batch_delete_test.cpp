// The batch delete of takes and renders against the local service over real
// loopback GraphQL: the uids the service reports deleted, and the service's
// text when it refuses.

#include "media/batch_delete.h"

#include "core/logger.h"

#include "creator_graphql_fixture.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <stdexcept>

// Runs batch deletes to their end through remove() and compares either the returned uid set or the
// text of the exception. refuseNext() arms the service for one answer only, so it belongs right
// before the delete it is meant for.
QH_LOGGER("batch_delete_test");

namespace qh::media {
namespace {

using core::Json;
using namespace std::chrono_literals;

class BatchDeleteTest : public CreatorGraphqlTest {
protected:
    std::set<std::string> remove(schema::GUidType type, std::vector<std::string> uids)
    {
        return test::runTask(batchDelete(container, type, std::move(uids), logger), 15s);
    }
    // The next GraphQL answer carries only this error list.
    void refuseNext(const Json& errors)
    {
        // The status stays 200 because the refusal travels in the GraphQL error list, not in the
        // HTTP status.
        ASSERT_EQ(post(QStringLiteral("/_test/fail-next"),
                       {{"path", "/graphql"}, {"status", 200}, {"body", {{"errors", errors}}}})
                      .status,
                  204);
    }

    test::LogCapture logs{core::LogLevel::all};
};

TEST_F(BatchDeleteTest, AnswersTheUidsTheServiceDeleted)
{
    EXPECT_EQ(remove(schema::GUidType::TakeUidType, {"t-demo-still", "t-demo-processing"}),
              (std::set<std::string>{"t-demo-still", "t-demo-processing"}));
    EXPECT_TRUE(logs.contains(core::LogLevel::info, "batch delete success"));
    // r-none is asked for but missing from the answer: the result is what the service deleted, not
    // an echo of the request.
    EXPECT_EQ(remove(schema::GUidType::RenderUidType, {"r-demo-export", "r-none"}),
              std::set<std::string>{"r-demo-export"});
    // Deleting nothing is an empty set, not an exception.
    EXPECT_EQ(remove(schema::GUidType::TakeUidType, {"t-none"}), std::set<std::string>{});
}

TEST_F(BatchDeleteTest, ARefusalFailsWithTheServiceTextAndDeletesNothing)
{
    struct Case {
        const char* name;
        Json errors;
        const char* message;
    };
    // The first message is itself JSON text, whose message and code become "Not yours (9)"; the
    // second is plain text and falls back to the fixed error.
    const Case cases[] = {
        {"the service's record", Json::array({{{"message", R"({"message":"Not yours","code":9})"}}}), "Not yours (9)"},
        {"no record", Json::array({{{"message", "Server exploded"}}}), kUnknownBatchDeleteError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        refuseNext(c.errors);
        // An ASSERT inside refuseNext() ends only that function. Without this check the delete
        // below would run unrefused and really remove t-demo-video.
        if (HasFatalFailure()) {
            return;
        }
        try {
            remove(schema::GUidType::TakeUidType, {"t-demo-video"});
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    EXPECT_EQ(remove(schema::GUidType::TakeUidType, {"t-demo-video"}), std::set<std::string>{"t-demo-video"})
        << "the refusals deleted nothing";
}

} // namespace
} // namespace qh::media
