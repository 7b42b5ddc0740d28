// Which jobs each list shows. A job stays in the store while its render or
// take exists: the jobs feed filters it by the stage of its render or take
// (processing, completed, failed, cancelled), the processing-jobs query and
// the jobs events list only the processing ones.
#include "local_service_p.h"

namespace qh::localservice {

std::string LocalService::Impl::jobStage(const Json& job) const
{
    const Json& type = job["job_type"];
    const std::string key = type.value("job_type_key", std::string());
    if (key == "RenderJobType") {
        const qint64 id = type.value("render_id", qint64(-1));
        if (!store.renders.contains(id)) {
            return "gone";
        }
        const std::string status = store.renders.at(id)["status"].value("status_type", std::string());
        if (status == "DefaultRenderStatus") {
            return "completed";
        }
        if (status == "FailedRenderStatus") {
            return "failed";
        }
        if (status == "CancelledRenderStatus") {
            return "cancelled";
        }
        if (status == "DeletedRenderStatus") {
            return "gone";
        }
        return "processing";
    }
    if (key == "TakeJobType") {
        const qint64 id = type.value("take_id", qint64(-1));
        if (!store.takes.contains(id)) {
            return "gone";
        }
        const std::string status = store.takes.at(id)["status"].value("status_type", std::string());
        if (status == "DefaultTakeStatus") {
            return "completed";
        }
        if (status == "FailedTakeStatus") {
            return "failed";
        }
        if (status == "DeletedTakeStatus") {
            return "gone";
        }
        return "processing";
    }
    // A job of a kind the service adds later: listed with the running ones.
    return "processing";
}

bool LocalService::Impl::jobListed(const Json& job, const Json& filter) const
{
    const std::string stage = jobStage(job);
    if (stage == "gone") {
        return false;
    }
    const auto include = [&](const char* key, bool fallback) {
        return filter.contains(key) && filter[key].is_boolean() ? filter[key].get<bool>() : fallback;
    };
    if (stage == "processing") {
        return include("include_processing", true);
    }
    if (stage == "completed") {
        return include("include_completed", false);
    }
    if (stage == "failed") {
        return include("include_failed", false);
    }
    return include("include_cancelled", false);
}

} // namespace qh::localservice
