/*
 * Converts between model entities and cache records in both directions. On the way in, columnsOf
 * copies an entity's plain fields into a record, and wrapperOf adds the JSON text, either the
 * caller's or the entity's own. On the way back, entityOf decodes that text alone and never looks
 * at the other columns. The functions share no state and may be called in any order.
 */
#include "cache/record_adapters.h"

#include "core/errors.h"
#include "core/json.h"

namespace qh::cache {

namespace {

// A null pointer selects the entity's own JSON. A given object is stored as it stands, without a
// comparison with the entity, so the caller must see to it that both describe the same state.
std::string dataOf(const core::Json* data, const auto& entity)
{
    return data ? data->dump() : entity.toJson().dump();
}

// Only the parser's own error is translated, with `record` naming the kind of data in the message.
// Errors from a model's fromJson arise after this has returned and reach the caller unchanged.
core::Json parsed(const std::string& data, const char* record)
{
    try {
        return core::Json::parse(data);
    } catch (const core::Json::parse_error& e) {
        throw core::FormatError(std::string(record) + " data is not JSON: " + e.what());
    }
}

} // namespace

// Leaves data, fullUpdatedAt and fullCacheStoredAt as the record type initialises them, so a
// caller that needs values there must set them afterwards.
ComposableVersionWrapper columnsOf(const model::ComposableVersion& version)
{
    ComposableVersionWrapper r;
    r.id = version.id;
    r.uid = version.uid;
    r.contentVersion = version.contentVersion;
    r.createdAt = version.createdAt;
    r.updatedAt = version.updatedAt;
    return r;
}

ComposableWrapper columnsOf(const model::Composable& composable)
{
    ComposableWrapper r;
    r.id = composable.id;
    r.uid = composable.uid;
    r.name = composable.name;
    r.description = composable.description;
    r.createdAt = composable.createdAt;
    r.updatedAt = composable.updatedAt;
    return r;
}

WorkspaceWrapper columnsOf(const model::Workspace& workspace)
{
    WorkspaceWrapper r;
    r.id = workspace.id;
    r.uid = workspace.uid;
    r.name = workspace.name;
    r.ownerId = workspace.ownerId;
    r.createdAt = workspace.createdAt;
    r.updatedAt = workspace.updatedAt;
    return r;
}

// statusType is left to the database, which derives it from data on every put.
TakeWrapper columnsOf(const model::Take& take)
{
    TakeWrapper r;
    r.id = take.id;
    r.uid = take.uid;
    r.sequenceNumber = take.sequenceNumber;
    r.contentVersion = take.contentVersion;
    r.composableId = take.composableId;
    r.composableVersionId = take.composableVersionId;
    r.thumbnailRenderId = take.thumbnailRenderId;
    r.defaultRenderId = take.defaultRenderId;
    r.createdAt = take.createdAt;
    r.updatedAt = take.updatedAt;
    return r;
}

// statusType is not set here either, so a render's status must not be read from the returned
// record.
RenderWrapper columnsOf(const model::Render& render)
{
    RenderWrapper r;
    r.id = render.id;
    r.uid = render.uid;
    r.contentVersion = render.contentVersion;
    r.takeId = render.takeId;
    r.composableVersionId = render.composableVersionId;
    r.thumbnailId = render.thumbnailId;
    r.createdAt = render.createdAt;
    r.updatedAt = render.updatedAt;
    return r;
}

// Builds on columnsOf, so a column added there also reaches the records made here.
ComposableVersionWrapper wrapperOf(const model::ComposableVersion& version, const core::Json* data)
{
    auto r = columnsOf(version);
    r.data = dataOf(data, version);
    return r;
}

ComposableWrapper wrapperOf(const model::Composable& composable, const core::Json* data)
{
    auto r = columnsOf(composable);
    r.data = dataOf(data, composable);
    return r;
}

WorkspaceWrapper wrapperOf(const model::Workspace& workspace, const core::Json* data)
{
    auto r = columnsOf(workspace);
    r.data = dataOf(data, workspace);
    return r;
}

TakeWrapper wrapperOf(const model::Take& take)
{
    auto r = columnsOf(take);
    r.data = take.toJson().dump();
    return r;
}

RenderWrapper wrapperOf(const model::Render& render, const core::Json* data)
{
    auto r = columnsOf(render);
    r.data = dataOf(data, render);
    return r;
}

// Creator profiles have no columnsOf, so a new column is copied in this function. firebaseUid
// comes from the caller, not from the profile, and is taken by value so that it can be moved into
// the record.
CreatorFullWrapper wrapperOf(const model::CreatorFull& profile, std::string firebaseUid, const core::Json* data)
{
    CreatorFullWrapper r;
    r.id = profile.id;
    r.uid = profile.uid;
    r.name = profile.name;
    r.username = profile.username;
    r.createdAt = profile.createdAt;
    r.updatedAt = profile.updatedAt;
    r.data = dataOf(data, profile);
    r.firebaseUid = std::move(firebaseUid);
    return r;
}

// Changing record.uid or another column has no effect on the result; only a change to data does.
model::ComposableVersion entityOf(const ComposableVersionWrapper& record)
{
    return model::ComposableVersion::fromJson(parsed(record.data, "composable version"));
}

model::Composable entityOf(const ComposableWrapper& record)
{
    return model::Composable::fromJson(parsed(record.data, "composable"));
}

model::Workspace entityOf(const WorkspaceWrapper& record)
{
    return model::Workspace::fromJson(parsed(record.data, "workspace"));
}

// The record's firebaseUid is not passed on, so a caller that needs it must read it from the
// record itself.
model::CreatorFull entityOf(const CreatorFullWrapper& record)
{
    return model::CreatorFull::fromJson(parsed(record.data, "creator profile"));
}

model::Take entityOf(const TakeWrapper& record)
{
    return model::Take::fromJson(parsed(record.data, "take"));
}

model::Render entityOf(const RenderWrapper& record)
{
    return model::Render::fromJson(parsed(record.data, "render"));
}

} // namespace qh::cache
