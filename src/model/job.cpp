/*
 * Reads jobs from two shapes of JSON. The stored form goes through the field tables and is told
 * apart by "job_type_key"; the GraphQL form goes through fromGql and is told apart by
 * "__typename". Both end in the same union, whose unknown case takes any kind not listed.
 */
#include "model/job.h"

#include "model/json_fields_p.h"

namespace qh::model {
namespace detail {

template<>
struct RecordInfo<JobTypeRender> {
    static constexpr auto fields =
        std::make_tuple(field("render_uid", &JobTypeRender::renderUid), field("take_uid", &JobTypeRender::takeUid),
                        field("render_peek", &JobTypeRender::renderPeek));
};

template<>
struct RecordInfo<JobTypeTake> {
    static constexpr auto fields =
        std::make_tuple(field("take_uid", &JobTypeTake::takeUid), field("take_peek", &JobTypeTake::takePeek));
};

template<>
struct UnionInfo<JobType> {
    static constexpr std::string_view name = "JobType";
    static constexpr std::string_view key = "job_type_key";
    // Must stay the index of JobTypeUnknown, and the rows below must follow the union's order.
    static constexpr std::size_t fallback = 2;
    static constexpr std::array<CaseName, 3> cases{{
        {"render", "RenderJobType"},
        {"take", "TakeJobType"},
        {"unknown", "unknown"},
    }};
};

template<>
struct RecordInfo<Job> {
    static constexpr std::string_view name = "Job";
    static constexpr auto fields = std::make_tuple(field("job_type", &Job::jobType));
};

} // namespace detail

QH_MODEL_UNION_JSON(JobType)
QH_MODEL_RECORD_JSON(Job)

namespace {

// Missing and null fail alike, as in "JobType.take_uid: missing"; an empty string passes.
std::string requiredText(const Json& object, const char* key)
{
    std::string out;
    const auto it = object.find(key);
    const detail::Where where{"JobType", key};
    if (it == object.end() || it->is_null()) {
        detail::failType(where, "missing");
    }
    detail::readValue(*it, out, where);
    return out;
}

template<class Row>
Row requiredRow(const Json& object, const char* key)
{
    const auto it = object.find(key);
    const detail::Where where{"JobType", key};
    if (it == object.end() || it->is_null()) {
        detail::failType(where, "missing");
    }
    // Puts the key in front of a failure inside the row, so the message begins with
    // "JobType.render_peek: ".
    return detail::nested(where, [&] { return Row::fromGql(*it); });
}

} // namespace

JobType JobType::fromGql(const Json& jobType)
{
    if (!jobType.is_object()) {
        return JobTypeUnknown{};
    }
    const auto name = jobType.find("__typename");
    // A missing or non-string type name becomes empty, matches neither kind and ends as unknown.
    const std::string typeName = name != jobType.end() && name->is_string() ? name->get<std::string>() : std::string();
    if (typeName == "RenderJobType") {
        return JobTypeRender{requiredText(jobType, "render_uid"), requiredText(jobType, "take_uid"),
                             requiredRow<RenderPeek>(jobType, "render_peek")};
    }
    if (typeName == "TakeJobType") {
        return JobTypeTake{requiredText(jobType, "take_uid"), requiredRow<TakePeek>(jobType, "take_peek")};
    }
    return JobTypeUnknown{};
}

Job Job::fromGql(const Json& item)
{
    // An item without a job_type gives an unknown job here, whereas fromJson throws for the
    // missing key.
    const auto it = item.is_object() ? item.find("job_type") : item.end();
    return Job{JobType::fromGql(item.is_object() && it != item.end() ? *it : Json())};
}

} // namespace qh::model
