#pragma once
// A cloud job of the user: a take being processed or a render being made.

#include "model/json_fwd.h"
#include "model/record_hash.h"
#include "model/render.h"
#include "model/tagged_union.h"
#include "model/take.h"

#include <string>
#include <string_view>

namespace qh::model {

struct JobTypeRender {
    std::string renderUid;
    std::string takeUid;
    RenderPeek renderPeek;
    bool operator==(const JobTypeRender&) const = default;
};

struct JobTypeTake {
    std::string takeUid;
    TakePeek takePeek;
    bool operator==(const JobTypeTake&) const = default;
};

struct JobTypeUnknown {
    bool operator==(const JobTypeUnknown&) const = default;
};

// Keyed by "job_type_key".
struct JobType : TaggedUnion<JobType, JobTypeRender, JobTypeTake, JobTypeUnknown> {
    using TaggedUnion::TaggedUnion;
    static std::string_view defaultWire(std::size_t caseIndex);
    static JobType fromJson(const Json& j);
    // The "job_type" of a GraphQL job item, told by its "__typename"
    // ("RenderJobType", "TakeJobType"); any other kind gives `unknown`.
    static JobType fromGql(const Json& jobType);
    Json toJson() const;
    std::string toString() const;
};

struct Job {
    JobType jobType;

    static Job fromJson(const Json& j);
    // A GraphQL job item ({"uid", "job_type"}); its uid is not kept.
    static Job fromGql(const Json& item);
    Json toJson() const;
    std::string toString() const;
    bool operator==(const Job&) const = default;
};

} // namespace qh::model

QH_MODEL_TEXT_HASH(JobType)
QH_MODEL_TEXT_HASH(Job)
