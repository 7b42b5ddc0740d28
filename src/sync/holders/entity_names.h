#pragma once
// The entity kit's vocabulary as the sync layer speaks it.

#include "entity/delta_update.h"
#include "entity/entity_queues.h"
#include "entity/entity_state.h"
#include "entity/failure.h"
#include "entity/load_policy.h"

namespace qh::sync {

using core::Instant;
using entity::CacheFirstNetworkFallback;
using entity::DeltaUpdate;
using entity::EntityQueues;
using entity::Failure;
using entity::FeedDataSource;
using entity::FetchKind;
using entity::FetchTable;
using entity::kMaxCacheAge;
using entity::kMinUpdatedAtDifference;
using entity::LoadBehaviour;
using entity::LoadSource;
using entity::NetworkFirstWebsocketEager;
using entity::Websockets;
namespace load_source = entity::load_source;

} // namespace qh::sync
