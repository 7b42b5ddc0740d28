/*
 * Converts the remote config records between JSON and structs; the query record delegates its
 * single nested object to GRemoteConfigData, and a missing or mistyped required field throws out
 * of fromJson.
 */
#include "backend/graphql/operations/remote_config_ops.h"

#include "backend/graphql/operations/record_reader.h"

namespace qh::backend::graphql::ops {

GRemoteConfigData GRemoteConfigData::fromJson(const core::Json& json, std::string_view recordType)
{
    RecordReader r(json, recordType);
    GRemoteConfigData d;
    d.typeName = r.typeName("RemoteConfig");
    d.version = r.requireInt("version");
    // The time and the payload stay plain strings; their contents are not parsed here.
    d.createdAt = r.requireString("created_at");
    d.data = r.requireString("data");
    return d;
}

core::Json GRemoteConfigData::toJson() const
{
    return {{"__typename", typeName}, {"version", version}, {"created_at", createdAt}, {"data", data}};
}

GGetRemoteConfigLatestData GGetRemoteConfigLatestData::fromJson(const core::Json& json)
{
    RecordReader r(json, "GGetRemoteConfigLatestData");
    GGetRemoteConfigLatestData d;
    d.typeName = r.typeName("Query");
    // The nested reader gets the full path name, so an error there points to this query's record
    // rather than to a general one.
    d.getRemoteConfigLatest
        = GRemoteConfigData::fromJson(r.requireObject("getRemoteConfigLatest"), "GGetRemoteConfigLatestData_getRemoteConfigLatest");
    return d;
}

core::Json GGetRemoteConfigLatestData::toJson() const
{
    return {{"__typename", typeName}, {"getRemoteConfigLatest", getRemoteConfigLatest.toJson()}};
}

GGetRemoteConfigLatestReq getRemoteConfigLatestRequest()
{
    return {};
}

} // namespace qh::backend::graphql::ops
