// Feed rows derived from the stored records, and the events a change pushes.

#include "local_service_p.h"

namespace qh::localservice {

namespace {

// Moves the status kind from "status_type" to "__typename" and copies the other fields as they
// are: {"status_type": "QueuedRenderStatus"} becomes {"__typename": "QueuedRenderStatus",
// "message": null}. The status must be a JSON object, because value() throws on other types.
Json gqlStatus(const Json& status)
{
    // The message is null unless the status brings its own, which the loop below then writes over
    // it.
    Json out = {{"__typename", status.value("status_type", std::string("unknown"))}, {"message", nullptr}};
    for (auto it = status.begin(); it != status.end(); ++it) {
        if (it.key() != "status_type") {
            out[it.key()] = *it;
        }
    }
    return out;
}

// The GraphQL form: __typename first, then the fields.
Json typed(const std::string& typeName, const Json& fields)
{
    Json out = {{"__typename", typeName}};
    out.update(fields);
    return out;
}

// Gives null for a missing key. The check is needed because operator[] on a const Json has no
// defined result for a key that is not there.
Json nullable(const Json& doc, const char* key)
{
    return doc.contains(key) ? doc[key] : Json();
}

} // namespace

// Builds the peek from the composable and from the versions it points to in the store. The fields
// read with c[...] must be in the record, null if need be: c is const, so operator[] cannot add
// them.
Json LocalService::Impl::composablePeek(const Json& c) const
{
    // An id that is null or names a version not in the store gives null. The number check comes
    // first because get<qint64>() throws on null.
    auto versionPeek = [this](const Json& id) -> Json {
        if (!id.is_number() || !store.versions.contains(id.get<qint64>())) {
            return nullptr;
        }
        const Json& v = store.versions.at(id.get<qint64>());
        return {{"__typename", "ComposableVersionPeek"}, {"id", v["id"]}, {"updated_at", v["updated_at"]}};
    };
    Json thumbnail = nullptr;
    Json background = nullptr;
    const Json& current = c["current_composable_version_id"];
    // Picture and background belong to the current version's asset type, not to the composable.
    // Both stay null without a stored current version or when its type has no "asset_type".
    if (current.is_number() && store.versions.contains(current.get<qint64>())) {
        const Json& type = store.versions.at(current.get<qint64>())["composable_type"];
        if (type.contains("asset_type")) {
            thumbnail = nullable(type["asset_type"], "thumbnail_download_url");
            background = nullable(type["asset_type"], "background_hex");
        }
    }
    const Json& status = c["status"];
    // The license type is nested in the status, so it is null for a status that carries no
    // license.
    const Json license = status.contains("license") ? status["license"].value("license_type", Json()) : Json();
    return {{"__typename", "ComposablePeek"},
            {"id", c["id"]},
            {"uid", c["uid"]},
            {"updated_at", c["updated_at"]},
            {"nested_updated_at", c["updated_at"]},
            {"created_at", c["created_at"]},
            {"name", c["name"]},
            {"current_composable_version_id", c["current_composable_version_id"]},
            {"updating_composable_version_id", c["updating_composable_version_id"]},
            {"reprocessing_composable_version_id", c["reprocessing_composable_version_id"]},
            {"current_composable_version", versionPeek(c["current_composable_version_id"])},
            {"updating_composable_version", versionPeek(c["updating_composable_version_id"])},
            {"reprocessing_composable_version", versionPeek(c["reprocessing_composable_version_id"])},
            {"asset_tags", Json::array()},
            {"reality_bridge", c["extras"]["reality_bridge"]},
            {"take_count", c["take_count"]},
            {"completed_take_count", c["completed_take_count"]},
            {"in_default_collection", c["in_default_collection"]},
            {"in_favourites_collection", c["in_favourites_collection"]},
            {"thumbnail_download_url", thumbnail},
            {"background_hex", background},
            {"has_audio", false},
            {"has_animations", false},
            {"license_type", license},
            {"owner_uid", c["owner"]["uid"]},
            {"editing_enabled", c["editing_enabled"]}};
}

// With gql the status and the peek itself get a "__typename"; without it the status goes out as
// stored. The other fields are the same in both forms.
Json LocalService::Impl::takePeek(const Json& t, bool gql) const
{
    const Json& settings = t["frame_settings"];
    // Read as doubles so that the division keeps its fraction: 16 by 9 gives about 1.78, where
    // integers would give 1.
    const double aspect = settings["aspect_ratio"]["x"].get<double>() / settings["aspect_ratio"]["y"].get<double>();
    const Json& type = t["take_type"];
    Json duration = nullptr;
    if (type.contains("frame_count")) {
        // Whole seconds, rounded down: 100 frames at 30 a second give 3. The lower bound of 1
        // avoids a division by zero for a frame rate of 0 or one below 1, which the integer read
        // cuts to 0.
        duration = type["frame_count"].get<qint64>() / std::max<qint64>(1, settings["frame_rate"].get<qint64>());
    }
    Json peek = {{"id", t["id"]},
                 {"uid", t["uid"]},
                 {"content_version", t["content_version"]},
                 {"sequence_number", t["sequence_number"]},
                 {"created_at", t["created_at"]},
                 {"updated_at", t["updated_at"]},
                 {"nested_updated_at", t["updated_at"]},
                 {"status", gql ? gqlStatus(t["status"]) : t["status"]},
                 {"thumbnail_download_url", nullable(t, "thumbnail_download_url")},
                 {"aspect_ratio_as_fraction", aspect},
                 {"take_type_key", type.value("take_type_key", std::string("unknown"))},
                 {"take_duration_seconds", duration}};
    return gql ? typed("TakePeek", peek) : peek;
}

Json LocalService::Impl::renderPeek(const Json& r, bool gql) const
{
    const Json& type = r["render_type"];
    Json duration = nullptr;
    if (type.contains("frame_end")) {
        // Both end frames count, hence the + 1: frames 0 to 119 are 120 frames, or 4 seconds. The
        // rate is a fixed 30 here, not the take's frame_rate, and the result is rounded down.
        duration = (type["frame_end"].get<qint64>() - type["frame_start"].get<qint64>() + 1) / 30;
    }
    // Kept in a variable because the expiry below depends on it: the "@expire" marker is set only
    // beside a thumbnail, and a null URL gets a null expiry.
    const Json thumbnail = nullable(r, "thumbnail_download_url");
    Json peek = {{"id", r["id"]},
                 {"uid", r["uid"]},
                 {"created_at", r["created_at"]},
                 {"updated_at", r["updated_at"]},
                 {"thumbnail_download_url", thumbnail},
                 {"thumbnail_download_expire", thumbnail.is_null() ? Json() : Json("@expire")},
                 {"aspect_ratio_as_fraction", r["aspect_ratio_as_fraction"]},
                 {"render_type_key", type.value("render_type_key", std::string("unknown"))},
                 {"render_duration_seconds", duration},
                 {"status", gql ? gqlStatus(r["status"]) : r["status"]},
                 {"owner_id", r["owner_id"]}};
    return gql ? typed("RenderPeek", peek) : peek;
}

Json LocalService::Impl::jobRecord(const Json& job, bool gql) const
{
    const Json& type = job["job_type"];
    const std::string key = type["job_type_key"].get<std::string>();
    Json out;
    // The key is tested first because "render_id" is read only for this kind of job, as "take_id"
    // is for the other. A job whose record is gone matches neither branch.
    if (key == "RenderJobType" && store.renders.contains(type["render_id"].get<qint64>())) {
        out = {{"render_uid", type["render_uid"]},
               {"take_uid", type["take_uid"]},
               {"render_peek", renderPeek(store.renders.at(type["render_id"].get<qint64>()), gql)}};
    } else if (key == "TakeJobType" && store.takes.contains(type["take_id"].get<qint64>())) {
        out = {{"take_uid", type["take_uid"]}, {"take_peek", takePeek(store.takes.at(type["take_id"].get<qint64>()), gql)}};
    }
    if (gql) {
        out = typed(key, out);
        return {{"__typename", "Job"}, {"uid", job["uid"]}, {"job_type", out}};
    }
    // If no branch above filled it, out is still null here, and this assignment turns it into an
    // object. Such a job is then listed with its key alone.
    out["job_type_key"] = key;
    return {{"job_type", out}};
}

// --- events -------------------------------------------------------------------

Json LocalService::Impl::eventContext(std::optional<qint64> workspaceId, const std::string& correlationId) const
{
    Json context = {{"correlation_id", correlationId},
                    {"owner_id", store.creator["id"]},
                    {"owner_firebase_uid", store.creatorFirebaseUid}};
    // Without a workspace the key is left out, not sent as null.
    if (workspaceId) {
        context["workspace_id"] = *workspaceId;
    }
    return context;
}

std::optional<qint64> LocalService::Impl::workspaceOfComposable(qint64 composableId) const
{
    // Uses find() because the id may be unknown, such as the -1 that patchRecord falls back to. An
    // unknown id and a composable without a numeric workspace both give nullopt.
    auto it = store.composables.find(composableId);
    if (it == store.composables.end() || !it->second["workspace_id"].is_number()) {
        return std::nullopt;
    }
    return it->second["workspace_id"].get<qint64>();
}

void LocalService::Impl::publishComposable(qint64 id, const std::string& correlationId, const Json& diff)
{
    // One context serves both events, so the full update and the delta carry the same workspace
    // and correlation id.
    const Json context = eventContext(workspaceOfComposable(id), correlationId);
    // Reads the stored record, so callers must write their change to the store before they
    // publish. at() throws for an id that is not stored.
    const Json doc = render(store.composables.at(id));
    publish("composable-full-update", {{"correlation_id", correlationId}, {"composable", doc}}, context);
    // The delta follows the full record. Callers pass {} when there is no change to single out, as
    // for a new record, and then only the full update goes out.
    if (!diff.empty()) {
        publish("composable-delta-update",
                {{"correlation_id", correlationId}, {"composable_id", id}, {"result_diff", render(diff)}}, context);
    }
}

void LocalService::Impl::publishVersion(qint64 id, const std::string& correlationId, const Json& diff)
{
    const Json& version = store.versions.at(id);
    // A version has no workspace of its own, so it is found through the composable, whose id must
    // be a number here.
    const Json context = eventContext(workspaceOfComposable(version["composable_id"].get<qint64>()), correlationId);
    publish("composable-version-full-update",
            {{"correlation_id", correlationId}, {"composable_version", render(version)}}, context);
    if (!diff.empty()) {
        publish("composable-version-delta-update",
                {{"correlation_id", correlationId}, {"composable_version_id", id}, {"result_diff", render(diff)}}, context);
    }
}

void LocalService::Impl::publishTake(qint64 id, const std::string& correlationId, const Json& diff)
{
    const Json& take = store.takes.at(id);
    const Json context = eventContext(workspaceOfComposable(take["composable_id"].get<qint64>()), correlationId);
    publish("take-full-update", {{"correlation_id", correlationId}, {"take", render(take)}}, context);
    if (!diff.empty()) {
        publish("take-delta-update", {{"correlation_id", correlationId}, {"take_id", id}, {"result_diff", render(diff)}},
                context);
    }
}

void LocalService::Impl::publishRender(qint64 id, const std::string& correlationId, const Json& diff)
{
    // A render names only its take, so the workspace is reached by way of the take and its
    // composable. If the take is gone, the event is still sent, without a workspace_id.
    const Json& r = store.renders.at(id);
    std::optional<qint64> workspace;
    if (store.takes.contains(r["take_id"].get<qint64>())) {
        workspace = workspaceOfComposable(store.takes.at(r["take_id"].get<qint64>())["composable_id"].get<qint64>());
    }
    const Json context = eventContext(workspace, correlationId);
    publish("render-full-update", {{"correlation_id", correlationId}, {"render", render(r)}}, context);
    if (!diff.empty()) {
        publish("render-delta-update", {{"correlation_id", correlationId}, {"render_id", id}, {"result_diff", render(diff)}},
                context);
    }
}

void LocalService::Impl::publishJobs(const std::string& correlationId)
{
    Json jobs = Json::array();
    for (const auto& [id, job] : store.jobs) {
        // Each event carries the whole list, so a job is dropped from it simply by no longer being
        // in this stage. Status changes must therefore be stored before this is called.
        if (jobStage(job) == "processing") {
            jobs.push_back(jobRecord(job, false));
        }
    }
    // Sent even when no job is processing, with an empty array. The token balance goes along, so
    // an order must lower it before it publishes the jobs.
    publish("jobs-full-update",
            {{"correlation_id", correlationId},
             {"processing_jobs", render(jobs)},
             {"timestamp", isoNow()},
             {"render_token_balance", store.creator["render_token_balance"]}},
            eventContext(std::nullopt, correlationId));
}

} // namespace qh::localservice
