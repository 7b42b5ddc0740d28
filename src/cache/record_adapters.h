#pragma once
// Records built from the model's entities, and entities read back from records.
//
// A writer that holds a JSON object of its own (the deep-merged object of a live
// delta update) passes it as `data`; otherwise the record stores the entity's
// own JSON form. A take's record always holds the take's own JSON form, also
// after a delta update, so its writer takes no object.

#include "cache/cache_records.h"
#include "model/composable.h"
#include "model/composable_version.h"
#include "model/creator_full.h"
#include "model/render.h"
#include "model/take.h"
#include "model/workspace.h"

#include <string>

namespace qh::cache {

ComposableVersionWrapper wrapperOf(const model::ComposableVersion& version, const core::Json* data = nullptr);
ComposableWrapper wrapperOf(const model::Composable& composable, const core::Json* data = nullptr);
WorkspaceWrapper wrapperOf(const model::Workspace& workspace, const core::Json* data = nullptr);
TakeWrapper wrapperOf(const model::Take& take);
RenderWrapper wrapperOf(const model::Render& render, const core::Json* data = nullptr);
// `firebaseUid`: the authentication user id the profile was loaded for.
CreatorFullWrapper wrapperOf(const model::CreatorFull& profile, std::string firebaseUid,
                             const core::Json* data = nullptr);

// The same records without their text (`data` left empty), for a put whose
// text is written from the JSON it is handed (Collection::putBehindFromData).
ComposableVersionWrapper columnsOf(const model::ComposableVersion& version);
ComposableWrapper columnsOf(const model::Composable& composable);
WorkspaceWrapper columnsOf(const model::Workspace& workspace);
TakeWrapper columnsOf(const model::Take& take);
RenderWrapper columnsOf(const model::Render& render);

// Decode a record's data. Throw core::FormatError when it is no JSON, and the
// model's errors when it no longer decodes; the loaders then delete the record.
model::ComposableVersion entityOf(const ComposableVersionWrapper& record);
model::Composable entityOf(const ComposableWrapper& record);
model::Workspace entityOf(const WorkspaceWrapper& record);
model::CreatorFull entityOf(const CreatorFullWrapper& record);
model::Take entityOf(const TakeWrapper& record);
model::Render entityOf(const RenderWrapper& record);

} // namespace qh::cache
