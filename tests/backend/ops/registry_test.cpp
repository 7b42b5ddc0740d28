/*
 * Tests the registry, which turns GraphQL documents and type definitions into record shapes, and
 * then uses those shapes to read responses and check variables. Documents are parsed by the syntax
 * part; reading gives a cleaned JSON form with type names filled in and nulls and unknown members
 * dropped. Faults raise RecordReadError for responses, invalid_argument for variables, SyntaxError
 * for text and logic_error for documents that do not fit the types. The tests use the shared
 * instance, except the last, which builds small registries of its own.
 */
#include "backend/graphql/operations/documents.h"
#include "backend/graphql/operations/gql_syntax.h"
#include "backend/graphql/operations/record_reader.h"
#include "backend/graphql/operations/registry.h"

#include <gtest/gtest.h>

namespace qh::backend::graphql::ops {
namespace {

using core::Json;

// Tells whether a record is the root of an operation or fragment by building the names that roots
// have: TakePeek gives GTakePeekData. Nested records carry a further suffix after Data and so
// match none of them.
bool isTopRecord(const std::string& name)
{
    for (const auto& op : allOperations()) {
        if (name == "G" + std::string(op.name) + "Data") {
            return true;
        }
    }
    for (const auto& f : allFragments()) {
        if (name == "G" + std::string(f.name) + "Data") {
            return true;
        }
    }
    return false;
}

// The number of records shows that every document selects what it should:
// a field left out or spread twice changes one of them.
TEST(Registry, HoldsTheRecordsOfEveryOperationAndFragment)
{
    const Registry& r = Registry::instance();
    std::size_t opNested = 0;
    std::size_t fragNested = 0;
    std::size_t abstract = 0;
    // Sorts the records into four groups: roots are skipped, then abstract ones are counted, and
    // the rest are split by owner. The order matters, because an abstract record can also have an
    // operation's prefix and would otherwise be counted as nested.
    for (const auto& [name, shape] : r.records()) {
        if (isTopRecord(name)) {
            continue;
        }
        if (shape->isAbstract) {
            ++abstract;
            continue;
        }
        bool ofOperation = false;
        for (const auto& op : allOperations()) {
            // The underscore after Data marks a nested record, as in
            // GGetJobsFeedData_getJobsFeed_job_type__asRenderJobType, which belongs to
            // GetJobsFeed. A record that matches no operation is taken to belong to a fragment.
            ofOperation |= name.starts_with("G" + std::string(op.name) + "Data_");
        }
        ++(ofOperation ? opNested : fragNested);
    }
    // These totals follow the documents, so adding or removing an operation, a fragment or a
    // nested selection means updating the matching numbers.
    EXPECT_EQ(allOperations().size(), 55U);
    EXPECT_EQ(std::count_if(allOperations().begin(), allOperations().end(), [](const auto& o) { return o.kind == OperationKind::query; }), 16);
    EXPECT_EQ(allFragments().size(), 119U);
    EXPECT_EQ(opNested, 352U);
    EXPECT_EQ(fragNested, 286U);
    EXPECT_EQ(abstract, 63U);
    // A field that can have several types gets one record per listed type, with __as and the type
    // in its name, and a __base record for the types that are not listed.
    EXPECT_NE(r.findRecord("GGetJobsFeedData_getJobsFeed_job_type__asRenderJobType"), nullptr);
    EXPECT_NE(r.findRecord("GGetJobsFeedData_getJobsFeed_job_type__base"), nullptr);
}

TEST(Registry, EveryDocumentDefinesEachFragmentItSpreadsOnce)
{
    for (const auto& op : allOperations()) {
        SCOPED_TRACE(std::string(op.name));
        const auto doc = syntax::parseDocument(operationDocument(op.name));
        std::set<std::string> defined;
        for (const auto& f : doc.fragments) {
            // The insert reports false for a name that is already in the set, which is how a
            // second definition is found.
            EXPECT_TRUE(defined.insert(f.name).second) << f.name << " twice";
        }
    }
    // Those three carry exactly one fragment, those four none.
    for (const char* name : {"CreateUploadSlot", "GetRemoteConfigLatest", "CreateLoginToken"}) {
        EXPECT_EQ(syntax::parseDocument(operationDocument(name)).fragments.size(), 1U) << name;
    }
    for (const char* name : {"CreateComposable", "UpdateComposableVersion", "BatchDeleteTake", "GenerateAuthToken"}) {
        EXPECT_EQ(syntax::parseDocument(operationDocument(name)).fragments.size(), 0U) << name;
    }
}

// A complete take as a response would carry it. Some values are chosen for their conversion: a
// whole number for a float field, 12.7 for an integer field, and nulls both in the row and inside
// its status.
Json takeRow()
{
    return Json::parse(R"({"__typename":"TakePeek","id":4,"uid":"t4","content_version":1,"sequence_number":2,
        "created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z","nested_updated_at":"2026-01-01T00:00:00Z",
        "status":{"__typename":"FailedTakeStatus","message":null,"error":"boom","stack_trace":"s"},
        "thumbnail_download_url":null,"aspect_ratio_as_fraction":1,"take_type_key":"default","take_duration_seconds":12.7})");
}

TEST(Registry, ReadsRowsInTheirJsonForm)
{
    const Registry& r = Registry::instance();
    Json data = {{"getTakePeekFeed", {takeRow()}}};
    data["getTakePeekFeed"][0]["unknown_member"] = 1;
    const Json read = r.readOperationData("GetTakeFeedPeek", data);
    const Json& row = read["getTakePeekFeed"][0];
    // The response has no type name at the top, so the reader adds that of the root type.
    EXPECT_EQ(read["__typename"], "Query");
    EXPECT_EQ(row.begin().key(), "__typename");
    EXPECT_FALSE(row.contains("unknown_member"));
    EXPECT_FALSE(row.contains("thumbnail_download_url")); // null is absent and never written
    // The service sent the integer 1; the value is written in the type the field declares, so it
    // becomes a float.
    EXPECT_TRUE(row["aspect_ratio_as_fraction"].is_number_float());
    EXPECT_EQ(row["take_duration_seconds"], 12); // truncated toward zero
    // The null message is dropped inside the nested object too, by the same rule as in the row.
    EXPECT_EQ(row["status"], Json::parse(R"({"__typename":"FailedTakeStatus","error":"boom","stack_trace":"s"})"));
    // Required fields come first, then the optional ones that are set.
    std::vector<std::string> keys;
    // Keys are gathered in stored order. The duration is an optional field that is set, so it ends
    // up after the required ones.
    for (const auto& [k, v] : row.items()) {
        keys.push_back(k);
    }
    EXPECT_EQ(keys.back(), "take_duration_seconds");
    // Reading the written form again changes nothing.
    EXPECT_EQ(r.readOperationData("GetTakeFeedPeek", read), read);
    EXPECT_EQ(r.readOperationData("GetTakeFeedPeek", Json::parse(R"({"getTakePeekFeed":[]})"))["getTakePeekFeed"], Json::array());
}

TEST(Registry, UnionFieldsFallBackToTheirBase)
{
    const Registry& r = Registry::instance();
    struct Case {
        const char* name;
        Json status;
        Json expected;
    };
    // Fields such as message and error belong to the listed types. An unlisted or missing type
    // name leads to the base record, which keeps nothing but the type name, so the message "m" is
    // lost there while "ok" survives in a DefaultTakeStatus.
    const std::vector<Case> cases = {
        {"unlisted member keeps its type name", Json::parse(R"({"__typename":"ArchivedTakeStatus","message":"m","x":1})"),
            Json::parse(R"({"__typename":"ArchivedTakeStatus"})")},
        {"no type name takes the union's", Json::parse(R"({"message":"m"})"), Json::parse(R"({"__typename":"TakeStatus"})")},
        {"the match is case-sensitive", Json::parse(R"({"__typename":"failedTakeStatus","error":"e"})"),
            Json::parse(R"({"__typename":"failedTakeStatus"})")},
        {"a listed member", Json::parse(R"({"__typename":"DefaultTakeStatus","message":"ok"})"),
            Json::parse(R"({"__typename":"DefaultTakeStatus","message":"ok"})")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json row = takeRow();
        row["status"] = c.status;
        EXPECT_EQ(r.readFragmentData("TakePeek", row)["status"], c.expected);
    }
    // The upload slot's status selects its members inline.
    const Json slot = Json::parse(R"({"uid":"s","file_class":"asset_glb","checksum":"c","status":{"size_bytes":3},
        "upload_expires_at":"t","upload_params":{"url":"u","fields":"{}"}})");
    EXPECT_EQ(r.readFragmentData("UploadSlot", slot)["status"], Json::parse(R"({"__typename":"UploadSlotStatus"})"));
}

// Each case damages one spot of a good row, so the reported record and field can be matched
// exactly.
TEST(Registry, FailsOnTheFirstFaultNamingRecordAndField)
{
    const Registry& r = Registry::instance();
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        const char* record;
        const char* field;
    };
    // A missing status is the fault of the row, which is named together with the field. A status
    // of the wrong kind is the fault of the status record itself, and then the field name is
    // empty. Once the type is known, faults are reported under its own record, here the one ending
    // in __asFailedTakeStatus.
    const std::vector<Case> cases = {
        {"required scalar missing", [](Json& j) { j.erase("uid"); }, "GTakePeekData", "uid"},
        {"required scalar null", [](Json& j) { j["sequence_number"] = nullptr; }, "GTakePeekData", "sequence_number"},
        {"wrong type", [](Json& j) { j["id"] = "4"; }, "GTakePeekData", "id"},
        {"float where text", [](Json& j) { j["take_type_key"] = 1.5; }, "GTakePeekData", "take_type_key"},
        {"union missing", [](Json& j) { j.erase("status"); }, "GTakePeekData", "status"},
        {"member field missing", [](Json& j) { j["status"].erase("error"); }, "GTakePeekData_status__asFailedTakeStatus", "error"},
        {"union not an object", [](Json& j) { j["status"] = "Failed"; }, "GTakePeekData_status", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh row for each case keeps the damage of one from reaching the next.
        Json row = takeRow();
        c.change(row);
        try {
            (void)r.readFragmentData("TakePeek", row);
            ADD_FAILURE() << "read";
        } catch (const RecordReadError& e) {
            EXPECT_EQ(e.recordType(), c.record);
            EXPECT_EQ(e.fieldName(), c.field);
        }
    }
}

TEST(Registry, MissingListsAndObjectsFollowTheirInnerFields)
{
    const Registry& r = Registry::instance();
    // A missing list of rows is empty; a missing object fails only through a field of its own.
    const Json balance = r.readFragmentData("RenderTokenWalletBalance", Json::parse(R"({"balance":3})"));
    EXPECT_EQ(balance["token_balances"], Json::array());
    // The missing take_peek is read as if it were an empty object, so the error names its first
    // required field, id, in the nested record and not take_peek in the outer one.
    try {
        (void)r.readFragmentData("TakeJobType", Json::parse(R"({"take_uid":"t"})"));
        ADD_FAILURE();
    } catch (const RecordReadError& e) {
        EXPECT_EQ(e.recordType(), "GTakeJobTypeData_take_peek");
        EXPECT_EQ(e.fieldName(), "id");
    }
    // A nullable list keeps null apart from empty.
    const Json splat = Json::parse(R"({"uid":"s","status":{"__typename":"QueuedSplatStatus"}})");
    EXPECT_FALSE(r.readFragmentData("Splat", splat).contains("artifacts"));
    Json withEmpty = splat;
    withEmpty["artifacts"] = Json::array();
    EXPECT_EQ(r.readFragmentData("Splat", withEmpty)["artifacts"], Json::array());
    Json nullItem = splat;
    nullItem["artifacts"] = Json::array({nullptr});
    EXPECT_THROW((void)r.readFragmentData("Splat", nullItem), RecordReadError);
}

// Unlike an unlisted type name, which falls back to a base record, an unknown enumerator makes the
// read throw. A new value in the service's schema therefore has to be added to the definitions
// before responses with it can be read.
TEST(Registry, EnumerationsHaveNoFallback)
{
    const Registry& r = Registry::instance();
    const Json failed = Json::parse(R"({"uid":"s","status":{"__typename":"FailedSplatStatus","error":"NOT_A_VALUE"}})");
    EXPECT_THROW((void)r.readFragmentData("Splat", failed), RecordReadError);
    // All else in this slot is well formed, so the throw comes from file_class.
    Json slot = Json::parse(R"({"uid":"s","file_class":"nope","checksum":"c","status":{"__typename":"ConsumedUploadSlotStatus","size_bytes":3},
        "upload_expires_at":"t","upload_params":{"url":"u","fields":"{}"}})");
    EXPECT_THROW((void)r.readFragmentData("UploadSlot", slot), RecordReadError);
}

TEST(Registry, VariablesFollowTheirDefinitions)
{
    const Registry& r = Registry::instance();
    const Json filter = Json::parse(R"({"composable_type_keys":["SCENE"]})");
    EXPECT_EQ(r.variables("GetComposableFeedPeek", {{"feed_filter_in", filter}}), Json({{"feed_filter_in", filter}}));
    // The null skip is dropped, and the two others keep the order in which they were given.
    // Comparing the dumps checks that order as well as the values.
    EXPECT_EQ(r.variables("GetComposableFeedPeek", {{"limit", 10}, {"feed_filter_in", filter}, {"skip", nullptr}}).dump(),
        Json({{"limit", 10}, {"feed_filter_in", filter}}).dump());
    EXPECT_EQ(r.variables("CreateLoginToken", Json::object()), Json::object());
    // In turn: the required filter is missing, a variable is not declared, a number is given as
    // text, the filter is no object, and the variables themselves are a list.
    for (const Json& bad : {Json({{"limit", 1}}), Json({{"feed_filter_in", filter}, {"page", 1}}),
             Json({{"feed_filter_in", filter}, {"limit", "ten"}}), Json({{"feed_filter_in", 3}}), Json::array()}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_THROW((void)r.variables("GetComposableFeedPeek", bad), std::invalid_argument);
    }
}

TEST(Registry, RequestsKeepTheirJsonForm)
{
    OperationRequest request = makeRequest("GetComposableFeedPeek", {{"feed_filter_in", Json::object()}});
    EXPECT_TRUE(request.executeOnListen);
    EXPECT_FALSE(request.requestId);
    EXPECT_FALSE(request.fetchPolicy);
    Json j = requestToJson(request);
    // Unset optional fields are left out of the JSON, so the request id and the policy appear only
    // after they are set below.
    EXPECT_EQ(j.size(), 3U);
    EXPECT_EQ(j["operation"]["operationName"], "GetComposableFeedPeek");
    request.requestId = "feed-1";
    request.fetchPolicy = FetchPolicy::networkOnly;
    j = requestToJson(request);
    EXPECT_EQ(j["requestId"], "feed-1");
    // The written name starts with a capital, unlike the enumerator, so stored requests depend on
    // this spelling.
    EXPECT_EQ(j["fetchPolicy"], "NetworkOnly");
    // The trip back restores the kind too, so a request read from JSON can be used like one from
    // makeRequest.
    const OperationRequest back = requestFromJson(j);
    EXPECT_EQ(back.document, request.document);
    EXPECT_EQ(back.variables, request.variables);
    EXPECT_EQ(back.requestId, request.requestId);
    EXPECT_EQ(back.fetchPolicy, request.fetchPolicy);
    EXPECT_EQ(back.kind, OperationKind::query);
    // An unknown policy is refused and not replaced by a default.
    j["fetchPolicy"] = "Sometimes";
    EXPECT_THROW((void)requestFromJson(j), RecordReadError);
}

TEST(GqlSyntax, RejectsMalformedDocuments)
{
    // Several of these are valid GraphQL, such as an alias, a literal argument, a default value or
    // a subscription. The parser takes a smaller language and refuses them, so a new document has
    // to keep to variables as arguments and plain field names.
    for (const char* text : {"", "query {", "query Q { a(b: 1) }", "query Q { a: b }", "fragment F on { a }", "query Q { }",
             "subscription S { a }", "query Q($a: Int = 1) { a(a: $a) }", "query Q { a @skip }", "query Q { a } }", "query Q { a ^ }"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW((void)syntax::parseDocument(text), syntax::SyntaxError);
    }
    // One text covers what is accepted: a comment, a list type with both non-null marks, a spread,
    // an inline fragment and a fragment definition. The type must print back with its marks in
    // place.
    const auto doc = syntax::parseDocument("# c\nquery Q($a: [Int!]!, $b: String) { x(a: $a, b: $b) { ...F ... on T { y } } } fragment F on X { z }");
    ASSERT_EQ(doc.operations.size(), 1U);
    EXPECT_EQ(doc.operations[0].variables[0].type.text(), "[Int!]!");
    EXPECT_EQ(doc.fragments[0].typeCondition, "X");
}

TEST(GqlSyntax, BadDocumentsFailTheRegistry)
{
    // The smallest types that allow all four faults: a is an object and needs a selection, b is a
    // scalar and may not have one.
    const std::string types = "type Query { a: A! }\ntype A { b: Int! }";
    struct Case {
        const char* name;
        const char* document;
    };
    for (const Case& c : {Case{"unknown field", "query Q { a { c } }"}, Case{"undefined spread", "query Q { a { ...F } }"},
             Case{"leaf with selection", "query Q { a { b { c } } }"}, Case{"object without selection", "query Q { a }"}}) {
        SCOPED_TRACE(c.name);
        // The constructor itself throws, so a document that does not fit the types is found when
        // the registry is built and not at its first request.
        EXPECT_THROW(Registry({{"Q", c.document}}, {}, types), std::logic_error);
    }
    // The same types with a fitting document must work, which shows that the throws above come
    // from the documents.
    EXPECT_NO_THROW(Registry({{"Q", "query Q { a { b } }"}}, {}, types));
}

} // namespace
} // namespace qh::backend::graphql::ops
