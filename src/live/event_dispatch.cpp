/*
 * Gives eventDispatchProvider a builder that throws, so a missing override shows up when the
 * provider is first read.
 */
#include "live/event_dispatch.h"

#include "entity/missing_seam.h"

#include <memory>

namespace qh::live {

const core::Provider<EventDispatch> eventDispatchProvider{
    "eventDispatchProvider", core::Lifetime::keepAlive, [](core::Ref&) -> std::unique_ptr<EventDispatch> {
        throw entity::MissingSeam("eventDispatchProvider");
    }};

} // namespace qh::live
