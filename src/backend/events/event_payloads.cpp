/*
 * Converts event payloads between JSON and typed records, and gives each record a text form, a
 * hash and an equality. A payload comes in through fromJson, where a Reader checks and extracts
 * the keys, and goes out through toJson under the same key names. The hashes come in two kinds:
 * records with a result diff combine their fields one by one, while the others hash their whole
 * text. The kind matters, because a hash must not differ between two records that operator== calls
 * equal. No state is shared between the records.
 */
#include "backend/events/event_payloads.h"

#include "backend/events/event_fields_p.h"
#include "backend/events/event_json.h"

#include <initializer_list>
#include <string_view>
#include <utility>

namespace qh::backend::events {

using core::Json;
using detail::Reader;

namespace {

std::size_t textHash(const std::string& text)
{
    return std::hash<std::string>{}(text);
}

// Hashes the text form, so a field left out of toString is also left out of the hash. That only
// adds collisions; equality still decides. It does not suit records with a result diff: their text
// keeps the diff's key order, so two equal records could get different hashes.
template <class R>
std::size_t recordHash(const R& r)
{
    return textHash(r.toString());
}

// Builds the common text form of the records: text("T", {{"x", "1"}, {"y", "2"}}) gives "T(x: 1,
// y: 2)", and an empty field list gives "T()". Values go in as they are, without quoting or
// redaction, so a caller passes a result diff through jsonText first.
std::string text(std::string_view name, std::initializer_list<std::pair<std::string_view, std::string>> fields)
{
    std::string s(name);
    s += '(';
    bool first = true;
    for (const auto& [field, value] : fields) {
        if (!first) {
            s += ", ";
        }
        first = false;
        s += field;
        s += ": ";
        s += value;
    }
    return s + ")";
}

// An empty list gives "[]"; otherwise the jobs' own texts are joined by commas in list order, so
// reordering the jobs changes the text and the hash taken from it.
std::string jobsText(const std::vector<model::Job>& jobs)
{
    std::string s = "[";
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        s += (i > 0 ? ", " : "") + jobs[i].toString();
    }
    return s + "]";
}

} // namespace

// ---------------------------------------------------------------- composables

ComposableDeltaUpdate ComposableDeltaUpdate::fromJson(const Json& j)
{
    const Reader r{j, "ComposableDeltaUpdate"};
    // The shape is checked before a key is read, so that a payload that is no object is turned
    // down as a whole and not by its first missing key.
    r.requireObject();
    // The braces fill the struct by position, so the values must stand in the order in which the
    // header declares the fields. Reordering the fields there means reordering them here.
    return {r.string("correlation_id"), r.integer("composable_id"), r.map("result_diff")};
}
Json ComposableDeltaUpdate::toJson() const
{
    // A braced list made only of pairs that start with a string becomes a JSON object, written in
    // this order. The key names must stay the same as in fromJson for a record to survive the
    // round trip.
    return Json{{"correlation_id", correlationId}, {"composable_id", composableId}, {"result_diff", resultDiff}};
}
std::string ComposableDeltaUpdate::toString() const
{
    // Field names here are those of the C++ members, not the JSON keys. Only the diff goes through
    // jsonText, since its content is free-form.
    return text("ComposableDeltaUpdate",
                {{"correlationId", correlationId},
                 {"composableId", std::to_string(composableId)},
                 {"resultDiff", jsonText(resultDiff)}});
}
std::size_t ComposableDeltaUpdate::hash() const
{
    // The type name starts the hash, so a render delta with the same correlation id, number and
    // diff begins from a different seed than this one.
    std::size_t seed = textHash("ComposableDeltaUpdate" + correlationId);
    hashCombine(seed, std::hash<std::int64_t>{}(composableId));
    // Hashing by content matches operator==: a diff of {a: 1, b: 2} and one of {b: 2, a: 1} are
    // equal and must land in the same bucket.
    hashCombine(seed, jsonContentHash(resultDiff));
    return seed;
}
bool ComposableDeltaUpdate::operator==(const ComposableDeltaUpdate& o) const
{
    // The cheap fields come first; the recursive walk through the diffs runs only when both ids
    // agree.
    return correlationId == o.correlationId && composableId == o.composableId
           && jsonContentEquals(resultDiff, o.resultDiff);
}

ComposableFullUpdate ComposableFullUpdate::fromJson(const Json& j)
{
    const Reader r{j, "ComposableFullUpdate"};
    r.requireObject();
    // The nested entity is read by its own model type under the key "composable"; toJson hands it
    // back to that type in the same way.
    return {r.string("correlation_id"), r.record<model::Composable>("composable")};
}
Json ComposableFullUpdate::toJson() const
{
    return Json{{"correlation_id", correlationId}, {"composable", composable.toJson()}};
}
std::string ComposableFullUpdate::toString() const
{
    return text("ComposableFullUpdate", {{"correlationId", correlationId}, {"composable", composable.toString()}});
}
std::size_t ComposableFullUpdate::hash() const
{
    // There is no raw diff in this record, so its text can serve as the hash input. This relies on
    // equal composables giving equal texts.
    return recordHash(*this);
}
bool ComposableFullUpdate::operator==(const ComposableFullUpdate& o) const
{
    return correlationId == o.correlationId && composable == o.composable;
}

// ---------------------------------------------------------------- composable versions

ComposableVersionDeltaUpdate ComposableVersionDeltaUpdate::fromJson(const Json& j)
{
    const Reader r{j, "ComposableVersionDeltaUpdate"};
    r.requireObject();
    // The entity's number travels as "composable_version_id", not "composable_id"; the two delta
    // kinds are otherwise built alike.
    return {r.string("correlation_id"), r.integer("composable_version_id"), r.map("result_diff")};
}
Json ComposableVersionDeltaUpdate::toJson() const
{
    return Json{
        {"correlation_id", correlationId}, {"composable_version_id", composableVersionId}, {"result_diff", resultDiff}};
}
std::string ComposableVersionDeltaUpdate::toString() const
{
    return text("ComposableVersionDeltaUpdate",
                {{"correlationId", correlationId},
                 {"composableVersionId", std::to_string(composableVersionId)},
                 {"resultDiff", jsonText(resultDiff)}});
}
std::size_t ComposableVersionDeltaUpdate::hash() const
{
    // Correlation id, number and diff are all mixed in, the same three fields that operator==
    // compares. A field added to one belongs in the other, unless leaving it out of the hash is
    // acceptable as extra collisions.
    std::size_t seed = textHash("ComposableVersionDeltaUpdate" + correlationId);
    hashCombine(seed, std::hash<std::int64_t>{}(composableVersionId));
    hashCombine(seed, jsonContentHash(resultDiff));
    return seed;
}
bool ComposableVersionDeltaUpdate::operator==(const ComposableVersionDeltaUpdate& o) const
{
    return correlationId == o.correlationId && composableVersionId == o.composableVersionId
           && jsonContentEquals(resultDiff, o.resultDiff);
}

ComposableVersionFullUpdate ComposableVersionFullUpdate::fromJson(const Json& j)
{
    const Reader r{j, "ComposableVersionFullUpdate"};
    r.requireObject();
    return {r.string("correlation_id"), r.record<model::ComposableVersion>("composable_version")};
}
Json ComposableVersionFullUpdate::toJson() const
{
    return Json{{"correlation_id", correlationId}, {"composable_version", composableVersion.toJson()}};
}
std::string ComposableVersionFullUpdate::toString() const
{
    return text("ComposableVersionFullUpdate",
                {{"correlationId", correlationId}, {"composableVersion", composableVersion.toString()}});
}
std::size_t ComposableVersionFullUpdate::hash() const
{
    // The text includes both fields that operator== compares, the version through its own
    // toString.
    return recordHash(*this);
}
bool ComposableVersionFullUpdate::operator==(const ComposableVersionFullUpdate& o) const
{
    return correlationId == o.correlationId && composableVersion == o.composableVersion;
}

// ---------------------------------------------------------------- creator

CreatorDeltaUpdate CreatorDeltaUpdate::fromJson(const Json& j)
{
    const Reader r{j, "CreatorDeltaUpdate"};
    r.requireObject();
    // This payload has no correlation id; the owner's number alone tells whose data the diff
    // changes.
    return {r.integer("owner_id"), r.map("result_diff")};
}
Json CreatorDeltaUpdate::toJson() const
{
    return Json{{"owner_id", ownerId}, {"result_diff", resultDiff}};
}
std::string CreatorDeltaUpdate::toString() const
{
    return text("CreatorDeltaUpdate", {{"ownerId", std::to_string(ownerId)}, {"resultDiff", jsonText(resultDiff)}});
}
std::size_t CreatorDeltaUpdate::hash() const
{
    // Without a correlation id the type name alone is the starting text, and the owner's number is
    // the first value mixed in.
    std::size_t seed = textHash("CreatorDeltaUpdate");
    hashCombine(seed, std::hash<std::int64_t>{}(ownerId));
    hashCombine(seed, jsonContentHash(resultDiff));
    return seed;
}
bool CreatorDeltaUpdate::operator==(const CreatorDeltaUpdate& o) const
{
    return ownerId == o.ownerId && jsonContentEquals(resultDiff, o.resultDiff);
}

// ---------------------------------------------------------------- jobs

JobsFullUpdate JobsFullUpdate::fromJson(const Json& j)
{
    const Reader r{j, "JobsFullUpdate"};
    r.requireObject();
    // Filled by member name and not by position, so this record does not depend on the declaration
    // order. The keys are still read in the order written here.
    JobsFullUpdate u;
    u.correlationId = r.string("correlation_id");
    u.processingJobs = r.list<model::Job>("processing_jobs");
    u.timestamp = r.instant("timestamp");
    u.renderTokenBalance = r.record<model::RenderTokenWalletBalance>("render_token_balance");
    return u;
}
Json JobsFullUpdate::toJson() const
{
    // Made an array from the start: a default Json is null, so with no running jobs the key would
    // otherwise be written as null instead of [].
    Json jobs = Json::array();
    for (const auto& job : processingJobs) {
        jobs.push_back(job.toJson());
    }
    // The instant goes out as ISO 8601 text, the same conversion that toString uses. The job array
    // is moved in, as it is not needed afterwards.
    return Json{{"correlation_id", correlationId},
                {"processing_jobs", std::move(jobs)},
                {"timestamp", core::DateTimeHelpers::toIso8601(timestamp)},
                {"render_token_balance", renderTokenBalance.toJson()}};
}
std::string JobsFullUpdate::toString() const
{
    return text("JobsFullUpdate",
                {{"correlationId", correlationId},
                 {"processingJobs", jobsText(processingJobs)},
                 {"timestamp", core::DateTimeHelpers::toIso8601(timestamp)},
                 {"renderTokenBalance", renderTokenBalance.toString()}});
}
std::size_t JobsFullUpdate::hash() const
{
    // Each job's text is part of the input, so the cost grows with the number of jobs, and their
    // order counts, as it does in the vector comparison of operator==.
    return recordHash(*this);
}
bool JobsFullUpdate::operator==(const JobsFullUpdate& o) const
{
    return correlationId == o.correlationId && processingJobs == o.processingJobs && timestamp == o.timestamp
           && renderTokenBalance == o.renderTokenBalance;
}

// ---------------------------------------------------------------- login token

LoginTokenUpdateData LoginTokenUpdateData::fromJson(const Json& j)
{
    const Reader r{j, "LoginTokenUpdateData"};
    r.requireObject();
    // Correlation id and uid are both strings, so swapping them here would compile without
    // complaint and mix up the two values.
    return {r.string("correlation_id"), r.string("uid"), r.boolean("verified")};
}
Json LoginTokenUpdateData::toJson() const
{
    return Json{{"correlation_id", correlationId}, {"uid", uid}, {"verified", verified}};
}
std::string LoginTokenUpdateData::toString() const
{
    // The flag is spelled out as a word because text takes strings only; true and false therefore
    // also give different hash inputs.
    return text("LoginTokenUpdateData",
                {{"correlationId", correlationId}, {"uid", uid}, {"verified", verified ? "true" : "false"}});
}
std::size_t LoginTokenUpdateData::hash() const
{
    return recordHash(*this);
}
bool LoginTokenUpdateData::operator==(const LoginTokenUpdateData& o) const
{
    return correlationId == o.correlationId && uid == o.uid && verified == o.verified;
}

// ---------------------------------------------------------------- renders

RenderDeltaUpdate RenderDeltaUpdate::fromJson(const Json& j)
{
    const Reader r{j, "RenderDeltaUpdate"};
    r.requireObject();
    // Same layout as the other deltas with a correlation id: the id, then the entity's number,
    // then the diff as a map that is not interpreted here.
    return {r.string("correlation_id"), r.integer("render_id"), r.map("result_diff")};
}
Json RenderDeltaUpdate::toJson() const
{
    return Json{{"correlation_id", correlationId}, {"render_id", renderId}, {"result_diff", resultDiff}};
}
std::string RenderDeltaUpdate::toString() const
{
    return text("RenderDeltaUpdate",
                {{"correlationId", correlationId},
                 {"renderId", std::to_string(renderId)},
                 {"resultDiff", jsonText(resultDiff)}});
}
std::size_t RenderDeltaUpdate::hash() const
{
    // Combined field by field and not through recordHash, because number spelling can differ
    // between equal diffs: 12 and 12.0 compare equal but print differently.
    std::size_t seed = textHash("RenderDeltaUpdate" + correlationId);
    hashCombine(seed, std::hash<std::int64_t>{}(renderId));
    hashCombine(seed, jsonContentHash(resultDiff));
    return seed;
}
bool RenderDeltaUpdate::operator==(const RenderDeltaUpdate& o) const
{
    return correlationId == o.correlationId && renderId == o.renderId && jsonContentEquals(resultDiff, o.resultDiff);
}

RenderFullUpdate RenderFullUpdate::fromJson(const Json& j)
{
    const Reader r{j, "RenderFullUpdate"};
    r.requireObject();
    // The render's content is parsed by model::Render; this record adds only the correlation id
    // around it.
    return {r.string("correlation_id"), r.record<model::Render>("render")};
}
Json RenderFullUpdate::toJson() const
{
    return Json{{"correlation_id", correlationId}, {"render", render.toJson()}};
}
std::string RenderFullUpdate::toString() const
{
    return text("RenderFullUpdate", {{"correlationId", correlationId}, {"render", render.toString()}});
}
std::size_t RenderFullUpdate::hash() const
{
    return recordHash(*this);
}
bool RenderFullUpdate::operator==(const RenderFullUpdate& o) const
{
    return correlationId == o.correlationId && render == o.render;
}

// ---------------------------------------------------------------- balance

RenderTokenBalanceUpdate RenderTokenBalanceUpdate::fromJson(const Json& j)
{
    const Reader r{j, "RenderTokenBalanceUpdate"};
    r.requireObject();
    RenderTokenBalanceUpdate u;
    u.correlationId = r.string("correlation_id");
    u.balance = r.record<model::RenderTokenWalletBalance>("balance");
    u.transaction = r.record<model::RenderTokenTransaction>("transaction");
    // The only key that may be null or absent; both cases leave takeUid empty, while the keys
    // above are required.
    u.takeUid = r.nullableString("take_uid");
    return u;
}
Json RenderTokenBalanceUpdate::toJson() const
{
    // The key "take_uid" is written even when there is no value, as an explicit null, which
    // fromJson reads back as empty. Both branches are wrapped in Json so that the conditional has
    // one type.
    return Json{{"correlation_id", correlationId},
                {"balance", balance.toJson()},
                {"transaction", transaction.toJson()},
                {"take_uid", takeUid ? Json(*takeUid) : Json(nullptr)}};
}
std::string RenderTokenBalanceUpdate::toString() const
{
    return text("RenderTokenBalanceUpdate",
                {{"correlationId", correlationId},
                 {"balance", balance.toString()},
                 {"transaction", transaction.toString()},
                 {"takeUid", takeUid.value_or("null")}});
}
std::size_t RenderTokenBalanceUpdate::hash() const
{
    // An empty takeUid and one holding the text "null" print alike and so share a hash; operator==
    // still tells them apart.
    return recordHash(*this);
}
bool RenderTokenBalanceUpdate::operator==(const RenderTokenBalanceUpdate& o) const
{
    return correlationId == o.correlationId && balance == o.balance && transaction == o.transaction
           && takeUid == o.takeUid;
}

// ---------------------------------------------------------------- takes

TakeDeltaUpdate TakeDeltaUpdate::fromJson(const Json& j)
{
    const Reader r{j, "TakeDeltaUpdate"};
    r.requireObject();
    return {r.string("correlation_id"), r.integer("take_id"), r.map("result_diff")};
}
Json TakeDeltaUpdate::toJson() const
{
    return Json{{"correlation_id", correlationId}, {"take_id", takeId}, {"result_diff", resultDiff}};
}
std::string TakeDeltaUpdate::toString() const
{
    return text(
        "TakeDeltaUpdate",
        {{"correlationId", correlationId}, {"takeId", std::to_string(takeId)}, {"resultDiff", jsonText(resultDiff)}});
}
std::size_t TakeDeltaUpdate::hash() const
{
    // The seed takes in the correlation id, so the same change to a take under two correlation ids
    // counts as two different records, in the hash as in operator==.
    std::size_t seed = textHash("TakeDeltaUpdate" + correlationId);
    hashCombine(seed, std::hash<std::int64_t>{}(takeId));
    hashCombine(seed, jsonContentHash(resultDiff));
    return seed;
}
bool TakeDeltaUpdate::operator==(const TakeDeltaUpdate& o) const
{
    return correlationId == o.correlationId && takeId == o.takeId && jsonContentEquals(resultDiff, o.resultDiff);
}

TakeFullUpdate TakeFullUpdate::fromJson(const Json& j)
{
    const Reader r{j, "TakeFullUpdate"};
    r.requireObject();
    // Positional again: the correlation id first, then the take, as the struct declares them.
    return {r.string("correlation_id"), r.record<model::Take>("take")};
}
Json TakeFullUpdate::toJson() const
{
    return Json{{"correlation_id", correlationId}, {"take", take.toJson()}};
}
std::string TakeFullUpdate::toString() const
{
    return text("TakeFullUpdate", {{"correlationId", correlationId}, {"take", take.toString()}});
}
std::size_t TakeFullUpdate::hash() const
{
    return recordHash(*this);
}
bool TakeFullUpdate::operator==(const TakeFullUpdate& o) const
{
    return correlationId == o.correlationId && take == o.take;
}

// ---------------------------------------------------------------- workspaces

WorkspaceDeltaUpdate WorkspaceDeltaUpdate::fromJson(const Json& j)
{
    const Reader r{j, "WorkspaceDeltaUpdate"};
    r.requireObject();
    // Owner first, then workspace. Both are 64-bit integers, so the compiler would not notice a
    // swap, and WorkspaceFullUpdate declares the two the other way round.
    return {r.integer("owner_id"), r.integer("workspace_id"), r.map("result_diff")};
}
Json WorkspaceDeltaUpdate::toJson() const
{
    return Json{{"owner_id", ownerId}, {"workspace_id", workspaceId}, {"result_diff", resultDiff}};
}
std::string WorkspaceDeltaUpdate::toString() const
{
    return text("WorkspaceDeltaUpdate",
                {{"ownerId", std::to_string(ownerId)},
                 {"workspaceId", std::to_string(workspaceId)},
                 {"resultDiff", jsonText(resultDiff)}});
}
std::size_t WorkspaceDeltaUpdate::hash() const
{
    std::size_t seed = textHash("WorkspaceDeltaUpdate");
    // hashCombine depends on order, so owner 1 with workspace 2 is mixed differently from owner 2
    // with workspace 1.
    hashCombine(seed, std::hash<std::int64_t>{}(ownerId));
    hashCombine(seed, std::hash<std::int64_t>{}(workspaceId));
    hashCombine(seed, jsonContentHash(resultDiff));
    return seed;
}
bool WorkspaceDeltaUpdate::operator==(const WorkspaceDeltaUpdate& o) const
{
    return ownerId == o.ownerId && workspaceId == o.workspaceId && jsonContentEquals(resultDiff, o.resultDiff);
}

WorkspaceFullUpdate WorkspaceFullUpdate::fromJson(const Json& j)
{
    const Reader r{j, "WorkspaceFullUpdate"};
    r.requireObject();
    // Assigned by name, which keeps the two integer ids from being exchanged by position.
    WorkspaceFullUpdate u;
    u.workspaceId = r.integer("workspace_id");
    u.ownerId = r.integer("owner_id");
    u.workspace = r.record<model::Workspace>("workspace");
    return u;
}
Json WorkspaceFullUpdate::toJson() const
{
    // Writes the workspace id before the owner id, the reverse of the delta's key order, following
    // this struct's own declaration.
    return Json{{"workspace_id", workspaceId}, {"owner_id", ownerId}, {"workspace", workspace.toJson()}};
}
std::string WorkspaceFullUpdate::toString() const
{
    return text("WorkspaceFullUpdate",
                {{"workspaceId", std::to_string(workspaceId)},
                 {"ownerId", std::to_string(ownerId)},
                 {"workspace", workspace.toString()}});
}
std::size_t WorkspaceFullUpdate::hash() const
{
    // Both ids and the workspace's text go into the hash, which covers the same fields as
    // operator==.
    return recordHash(*this);
}
bool WorkspaceFullUpdate::operator==(const WorkspaceFullUpdate& o) const
{
    return workspaceId == o.workspaceId && ownerId == o.ownerId && workspace == o.workspace;
}

} // namespace qh::backend::events
