/*
 * Declares, for each GraphQL operation, a tag type with its name and the aliases for its
 * variables, data and request. A caller fills a variables record, whose toJson produces the JSON
 * object to send, with member names matching the JSON keys. Feeds share one template, operations
 * with a single input object get their record from a macro, and the one with two variables is
 * written out. The macros are undefined at the end, so they do not leak into files that include
 * this header.
 */
#pragma once
// The request records of the operations the feeds and repositories send,
// with variable records built from the schema's input types (unset optional
// inputs are left out of the variables, never sent as null).

#include "backend/graphql/operations/record_data.h"
#include "backend/graphql/operations/request.h"
#include "schema/schema.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qh::backend::graphql::ops {

// The variables of a paged feed: "skip" and "limit" only when set.
template <class Filter>
struct FeedVars {
    // An unset value leaves the key out, which differs from zero: a skip of 0 is still sent.
    std::optional<std::int64_t> skip;
    std::optional<std::int64_t> limit;
    Filter feed_filter_in;

    core::Json toJson() const
    {
        core::Json j = core::Json::object();
        // This tests whether a value is present, not whether it is non-zero. With skip 20 and no
        // limit the result holds "skip": 20 and "feed_filter_in", but no "limit".
        if (skip) {
            j["skip"] = *skip;
        }
        if (limit) {
            j["limit"] = *limit;
        }
        // Unlike the paging values, the filter is always sent, even when none of its own fields
        // are set.
        j["feed_filter_in"] = feed_filter_in.toJson();
        return j;
    }
    bool operator==(const FeedVars&) const = default;
};

// For GetJobsFeed this makes GetJobsFeedOp, GGetJobsFeedVars, GGetJobsFeedData and
// GGetJobsFeedReq, with the name taken literally from the first argument. The tag type keeps
// operations apart even if they have the same variables type. A variables type with a comma in its
// template arguments would be split by the preprocessor and needs an alias first.
#define QH_GQL_OPERATION(Name, VarsType)                                                                              \
    struct Name##Op {                                                                                                 \
        static constexpr std::string_view name = #Name;                                                               \
        using Vars = VarsType;                                                                                        \
        using Data = RecordData<Name##Op>;                                                                            \
    };                                                                                                                \
    using G##Name##Vars = VarsType;                                                                                   \
    using G##Name##Data = RecordData<Name##Op>;                                                                       \
    using G##Name##Req = Request<Name##Op>;

// One input-object variable named `key`.
#define QH_GQL_INPUT_VARS(Type, key, InputType)                                                                       \
    struct Type {                                                                                                     \
        schema::InputType key;                                                                                        \
        core::Json toJson() const { return {{#key, key.toJson()}}; }                                                  \
        bool operator==(const Type&) const = default;                                                                 \
    };

// The feeds differ just in their filter type; paging and the "feed_filter_in" key come from
// FeedVars. These variables have no top-level "uid", so NormalizedCache::mergeField treats their
// answers as feed pages and keeps cached values of kept fields.
QH_GQL_OPERATION(GetComposableFeedPeek, FeedVars<schema::GComposableFeedFilterInput>)
QH_GQL_OPERATION(GetTakeFeedPeek, FeedVars<schema::GTakeFeedFilterInput>)
QH_GQL_OPERATION(GetRenderFeedPeek, FeedVars<schema::GRenderFeedFilterInput>)
QH_GQL_OPERATION(GetJobsFeed, FeedVars<schema::GJobsFeedFilterInput>)

QH_GQL_INPUT_VARS(ProcessingJobsVars, query_in, GJobsQueryInput)
QH_GQL_OPERATION(GetProcessingJobs, ProcessingJobsVars)
QH_GQL_INPUT_VARS(BatchExportTakeVars, batch_export_in, GTakeBatchExportInput)
QH_GQL_OPERATION(BatchExportTake, BatchExportTakeVars)
QH_GQL_INPUT_VARS(BatchDeleteTakeVars, batch_delete_in, GTakeBatchDeleteInput)
QH_GQL_OPERATION(BatchDeleteTake, BatchDeleteTakeVars)
QH_GQL_INPUT_VARS(CreateComposableVars, composable_in, GComposableInput)
QH_GQL_OPERATION(CreateComposable, CreateComposableVars)
QH_GQL_INPUT_VARS(GenerateSplatVars, generate_splat_in, GGenerateSplatInput)
QH_GQL_OPERATION(GenerateSplat, GenerateSplatVars)
QH_GQL_INPUT_VARS(RegenerateSplatVars, regenerate_splat_in, GRegenerateSplatInput)
QH_GQL_OPERATION(RegenerateSplat, RegenerateSplatVars)
QH_GQL_INPUT_VARS(CreateUploadSlotVars, upload_slot_in, GUploadSlotIn)
QH_GQL_OPERATION(CreateUploadSlot, CreateUploadSlotVars)

struct UpdateComposableVersionVars {
    // Sent beside the input object, not inside it. NormalizedCache::mergeField looks for "uid" at
    // this top level of the variables; one nested in an input object would not count.
    std::string uid;
    schema::GComposableVersionUpdateInput composable_version_in;

    // Each inner pair starts with a text, so the JSON library builds an object with two keys, not
    // an array of arrays.
    core::Json toJson() const { return {{"uid", uid}, {"composable_version_in", composable_version_in.toJson()}}; }
    bool operator==(const UpdateComposableVersionVars&) const = default;
};
// The variables record must be declared before this line, because the macro names it in its
// aliases.
QH_GQL_OPERATION(UpdateComposableVersion, UpdateComposableVersionVars)

#undef QH_GQL_INPUT_VARS
#undef QH_GQL_OPERATION

} // namespace qh::backend::graphql::ops
