#pragma once
// The payloads of the realtime service's events: a delta (the changed
// entity's id and a result diff that its owner deep-merges into its cached
// JSON), a full record, or one of the three special payloads (the running
// jobs with the balance, a balance change, a login verification).
//
// The records interpret nothing; their owners do. Each reads strictly
// (every key required with its JSON type, only `takeUid` may be null or
// absent), writes every key in its declared order, compares result diffs by
// content (key order is no difference) and has a text form for log lines,
// in which URL queries and tokens of a result diff are redacted.

#include "core/date_time.h"
#include "core/json.h"
#include "model/composable.h"
#include "model/composable_version.h"
#include "model/creator_full.h"
#include "model/job.h"
#include "model/render.h"
#include "model/render_token_transaction.h"
#include "model/take.h"
#include "model/workspace.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qh::backend::events {

#define QH_EVENT_RECORD_MEMBERS(Type)                                                                                  \
    static Type fromJson(const core::Json& j);                                                                         \
    core::Json toJson() const;                                                                                         \
    std::string toString() const;                                                                                      \
    std::size_t hash() const;                                                                                          \
    bool operator==(const Type& other) const;

struct ComposableDeltaUpdate {
    std::string correlationId;
    std::int64_t composableId = 0;
    core::Json resultDiff = core::Json::object();
    QH_EVENT_RECORD_MEMBERS(ComposableDeltaUpdate)
};

struct ComposableFullUpdate {
    std::string correlationId;
    model::Composable composable;
    QH_EVENT_RECORD_MEMBERS(ComposableFullUpdate)
};

struct ComposableVersionDeltaUpdate {
    std::string correlationId;
    std::int64_t composableVersionId = 0;
    core::Json resultDiff = core::Json::object();
    QH_EVENT_RECORD_MEMBERS(ComposableVersionDeltaUpdate)
};

struct ComposableVersionFullUpdate {
    std::string correlationId;
    model::ComposableVersion composableVersion;
    QH_EVENT_RECORD_MEMBERS(ComposableVersionFullUpdate)
};

struct CreatorDeltaUpdate {
    std::int64_t ownerId = 0;
    core::Json resultDiff = core::Json::object();
    QH_EVENT_RECORD_MEMBERS(CreatorDeltaUpdate)
};

struct JobsFullUpdate {
    std::string correlationId;
    std::vector<model::Job> processingJobs; // in the order received
    core::Instant timestamp{};
    model::RenderTokenWalletBalance renderTokenBalance;
    QH_EVENT_RECORD_MEMBERS(JobsFullUpdate)
};

struct LoginTokenUpdateData {
    std::string correlationId;
    std::string uid;
    bool verified = false;
    QH_EVENT_RECORD_MEMBERS(LoginTokenUpdateData)
};

struct RenderDeltaUpdate {
    std::string correlationId;
    std::int64_t renderId = 0;
    core::Json resultDiff = core::Json::object();
    QH_EVENT_RECORD_MEMBERS(RenderDeltaUpdate)
};

struct RenderFullUpdate {
    std::string correlationId;
    model::Render render;
    QH_EVENT_RECORD_MEMBERS(RenderFullUpdate)
};

struct RenderTokenBalanceUpdate {
    std::string correlationId;
    model::RenderTokenWalletBalance balance;
    model::RenderTokenTransaction transaction;
    std::optional<std::string> takeUid;
    QH_EVENT_RECORD_MEMBERS(RenderTokenBalanceUpdate)
};

struct TakeDeltaUpdate {
    std::string correlationId;
    std::int64_t takeId = 0;
    core::Json resultDiff = core::Json::object();
    QH_EVENT_RECORD_MEMBERS(TakeDeltaUpdate)
};

struct TakeFullUpdate {
    std::string correlationId;
    model::Take take;
    QH_EVENT_RECORD_MEMBERS(TakeFullUpdate)
};

struct WorkspaceDeltaUpdate {
    std::int64_t ownerId = 0;
    std::int64_t workspaceId = 0;
    core::Json resultDiff = core::Json::object();
    QH_EVENT_RECORD_MEMBERS(WorkspaceDeltaUpdate)
};

struct WorkspaceFullUpdate {
    std::int64_t workspaceId = 0;
    std::int64_t ownerId = 0;
    model::Workspace workspace;
    QH_EVENT_RECORD_MEMBERS(WorkspaceFullUpdate)
};

#undef QH_EVENT_RECORD_MEMBERS

} // namespace qh::backend::events

#define QH_EVENT_RECORD_HASH(Type)                                                                                     \
    template <>                                                                                                        \
    struct std::hash<qh::backend::events::Type> {                                                                      \
        std::size_t operator()(const qh::backend::events::Type& v) const { return v.hash(); }                          \
    };
QH_EVENT_RECORD_HASH(ComposableDeltaUpdate)
QH_EVENT_RECORD_HASH(ComposableFullUpdate)
QH_EVENT_RECORD_HASH(ComposableVersionDeltaUpdate)
QH_EVENT_RECORD_HASH(ComposableVersionFullUpdate)
QH_EVENT_RECORD_HASH(CreatorDeltaUpdate)
QH_EVENT_RECORD_HASH(JobsFullUpdate)
QH_EVENT_RECORD_HASH(LoginTokenUpdateData)
QH_EVENT_RECORD_HASH(RenderDeltaUpdate)
QH_EVENT_RECORD_HASH(RenderFullUpdate)
QH_EVENT_RECORD_HASH(RenderTokenBalanceUpdate)
QH_EVENT_RECORD_HASH(TakeDeltaUpdate)
QH_EVENT_RECORD_HASH(TakeFullUpdate)
QH_EVENT_RECORD_HASH(WorkspaceDeltaUpdate)
QH_EVENT_RECORD_HASH(WorkspaceFullUpdate)
#undef QH_EVENT_RECORD_HASH
