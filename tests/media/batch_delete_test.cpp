// The batch delete of takes and renders against the local service over real
// loopback GraphQL: the uids the service reports deleted, and the service's
// text when it refuses.

#include "media/batch_delete.h"

#include "backend/graphql/auth_token_source.h"
#include "backend/graphql/gql_client_state.h"
#include "backend/graphql/normalized_cache.h"
#include "backend/graphql/storage_repository.h"
#include "backend/repositories/repositories.h"
#include "core/logger.h"

#include "service_fixture.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <stdexcept>

QH_LOGGER("batch_delete_test");

namespace qh::media {
namespace {

using core::Json;
using namespace std::chrono_literals;

class CreatorToken : public backend::graphql::AuthTokenSource {
public:
    std::string token;
    backend::graphql::AuthStateKind authState() const override { return backend::graphql::AuthStateKind::loggedIn; }
    QCoro::Task<std::string> currentIdToken() override { co_return std::string(token); }
};

class BatchDeleteTest : public localservice::test::ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        tokens.token = creatorIdToken();
        ASSERT_FALSE(tokens.token.empty());
        storage = std::make_unique<backend::graphql::StorageRepository>();
        storage->initialize(home.path());
        cache = std::make_shared<backend::graphql::NormalizedCache>(storage->graphqlCacheBox());
        gql = std::make_unique<backend::graphql::GqlClientState>(
            tokens, QUrl(service->baseUrl() + QStringLiteral("/graphql")), cache);
        container.overrideWith(backend::repositories::takeRepositoryProvider,
                               [this](core::Ref&) -> std::unique_ptr<backend::repositories::TakeRepository> {
                                   return std::make_unique<backend::repositories::TakeRepositoryImpl>(
                                       [this] { return gql->client(); });
                               });
    }
    void TearDown() override
    {
        gql.reset();
        cache.reset();
        storage.reset();
        ServiceTest::TearDown();
    }

    std::set<std::string> remove(schema::GUidType type, std::vector<std::string> uids)
    {
        return test::runTask(batchDelete(container, type, std::move(uids), logger), 15s);
    }
    // The next GraphQL answer carries only this error list.
    void refuseNext(const Json& errors)
    {
        ASSERT_EQ(post(QStringLiteral("/_test/fail-next"),
                       {{"path", "/graphql"}, {"status", 200}, {"body", {{"errors", errors}}}})
                      .status,
                  204);
    }

    test::LogCapture logs{core::LogLevel::all};
    test::TempHome home;
    CreatorToken tokens;
    std::unique_ptr<backend::graphql::StorageRepository> storage;
    std::shared_ptr<backend::graphql::NormalizedCache> cache;
    std::unique_ptr<backend::graphql::GqlClientState> gql;
    core::ProviderContainer container;
};

TEST_F(BatchDeleteTest, AnswersTheUidsTheServiceDeleted)
{
    EXPECT_EQ(remove(schema::GUidType::TakeUidType, {"t-demo-still", "t-demo-processing"}),
              (std::set<std::string>{"t-demo-still", "t-demo-processing"}));
    EXPECT_TRUE(logs.contains(core::LogLevel::info, "batch delete success"));
    EXPECT_EQ(remove(schema::GUidType::RenderUidType, {"r-demo-export", "r-none"}),
              std::set<std::string>{"r-demo-export"});
    EXPECT_EQ(remove(schema::GUidType::TakeUidType, {"t-none"}), std::set<std::string>{});
}

TEST_F(BatchDeleteTest, ARefusalFailsWithTheServiceTextAndDeletesNothing)
{
    struct Case {
        const char* name;
        Json errors;
        const char* message;
    };
    const Case cases[] = {
        {"the service's record", Json::array({{{"message", R"({"message":"Not yours","code":9})"}}}), "Not yours (9)"},
        {"no record", Json::array({{{"message", "Server exploded"}}}), kUnknownBatchDeleteError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        refuseNext(c.errors);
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
