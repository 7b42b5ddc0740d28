// POST /_test/patch: a record changed "elsewhere". Each top-level field of
// the diff replaces that field of the stored record whole (as the service
// writes a changed field: a render's status without a "stage" has none), the
// record is served so from then on and the diff is pushed as the kind's delta
// event, the way the service reports a change made by another client.
#include "local_service_p.h"

namespace qh::localservice {

std::string LocalService::Impl::patchRecord(const std::string& kind, qint64 id, Json diff)
{
    if (!diff.is_object()) {
        return "\"diff\" must be a JSON object";
    }
    const std::map<std::string, std::map<qint64, Json>*> stores = {{"workspace", &store.workspaces},
                                                                   {"composable", &store.composables},
                                                                   {"version", &store.versions},
                                                                   {"take", &store.takes},
                                                                   {"render", &store.renders}};
    Json* record = nullptr;
    if (kind == "creator") {
        if (id != store.creator["id"].get<qint64>()) {
            return "no creator with id " + std::to_string(id);
        }
        record = &store.creator;
    } else if (auto found = stores.find(kind); found != stores.end()) {
        auto& records = *found->second;
        if (!records.contains(id)) {
            if (kind != "workspace") {
                return "no " + kind + " with id " + std::to_string(id);
            }
            // A workspace shared with the creator after the seed.
            const std::string t = isoNow();
            records[id] = {{"id", id},
                           {"uid", "ws-" + std::to_string(id)},
                           {"name", "Workspace " + std::to_string(id)},
                           {"owner_id", store.creator["id"]},
                           {"status", {{"status_type", "PrivateWorkspaceStatus"}}},
                           {"created_at", t},
                           {"updated_at", t},
                           {"nested_updated_at", t},
                           {"scene_count", 0},
                           {"members", Json::array()}};
        }
        record = &records[id];
    } else {
        return "\"kind\" must be creator, workspace, composable, version, take or render";
    }
    // A change moves the record's update time on, as the service's own
    // changes do, so the app does not take the delta for an older one.
    if (record->contains("updated_at") && !diff.contains("updated_at")) {
        diff["updated_at"] = isoNow();
    }
    for (auto it = diff.begin(); it != diff.end(); ++it) {
        (*record)[it.key()] = *it;
    }

    const Json rendered = render(diff);
    const qint64 owner = store.creator["id"].get<qint64>();
    if (kind == "creator") {
        publish(
            "creator-delta-update", {{"owner_id", owner}, {"result_diff", rendered}}, eventContext(std::nullopt, ""));
    } else if (kind == "workspace") {
        publish("workspace-delta-update",
                {{"owner_id", owner}, {"workspace_id", id}, {"result_diff", rendered}},
                eventContext(id, ""));
    } else if (kind == "composable") {
        publish("composable-delta-update",
                {{"correlation_id", ""}, {"composable_id", id}, {"result_diff", rendered}},
                eventContext(workspaceOfComposable(id), ""));
    } else if (kind == "version") {
        const qint64 composableId = record->value("composable_id", qint64(-1));
        publish("composable-version-delta-update",
                {{"correlation_id", ""}, {"composable_version_id", id}, {"result_diff", rendered}},
                eventContext(workspaceOfComposable(composableId), ""));
    } else if (kind == "take") {
        const qint64 composableId = record->value("composable_id", qint64(-1));
        publish("take-delta-update",
                {{"correlation_id", ""}, {"take_id", id}, {"result_diff", rendered}},
                eventContext(workspaceOfComposable(composableId), ""));
    } else {
        std::optional<qint64> workspace;
        const qint64 takeId = record->value("take_id", qint64(-1));
        if (store.takes.contains(takeId)) {
            workspace = workspaceOfComposable(store.takes.at(takeId).value("composable_id", qint64(-1)));
        }
        publish("render-delta-update",
                {{"correlation_id", ""}, {"render_id", id}, {"result_diff", rendered}},
                eventContext(workspace, ""));
    }
    return {};
}

} // namespace qh::localservice
