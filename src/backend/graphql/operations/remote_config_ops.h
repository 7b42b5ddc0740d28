/*
 * Ties the GetRemoteConfigLatest query to its result records, so that the generic Request can send
 * it and read the answer. The operation takes no variables, hence NoVars. The answer arrives as a
 * GGetRemoteConfigLatestData, whose one field holds the configuration record.
 */
#pragma once
// The latest stored version of the remote configuration.

#include "backend/graphql/operations/request.h"

#include <cstdint>
#include <string>

namespace qh::backend::graphql::ops {

// Fragment RemoteConfig; `data` is the configuration as JSON text.
struct GRemoteConfigData {
    std::string typeName = "RemoteConfig";
    // The service declares this as a non-null Int, which GraphQL limits to 32 bits, so 64 bits
    // hold every value.
    std::int64_t version = 0;
    std::string createdAt;
    std::string data;

    static GRemoteConfigData fromJson(const core::Json& json, std::string_view recordType = "GRemoteConfigData");
    core::Json toJson() const;
    bool operator==(const GRemoteConfigData&) const = default;
};

struct GGetRemoteConfigLatestData {
    std::string typeName = "Query";
    GRemoteConfigData getRemoteConfigLatest;

    static GGetRemoteConfigLatestData fromJson(const core::Json& json);
    core::Json toJson() const;
    bool operator==(const GGetRemoteConfigLatestData&) const = default;
};

// Request looks up both the operation's info and its document by `name`, so the text must match
// the registered operation exactly.
struct GetRemoteConfigLatestOp {
    static constexpr std::string_view name = "GetRemoteConfigLatest";
    using Vars = NoVars;
    using Data = GGetRemoteConfigLatestData;
};
using GGetRemoteConfigLatestVars = NoVars;
using GGetRemoteConfigLatestReq = Request<GetRemoteConfigLatestOp>;

GGetRemoteConfigLatestReq getRemoteConfigLatestRequest();

} // namespace qh::backend::graphql::ops
