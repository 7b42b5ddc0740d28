#include "sync/holders/version_hooks.h"

#include "entity/missing_seam.h"

namespace qh::sync {

const core::Provider<VersionHooks> versionHooksProvider{
    "versionHooksProvider", core::Lifetime::keepAlive, [](core::Ref&) -> std::unique_ptr<VersionHooks> {
        throw entity::MissingSeam("versionHooksProvider");
    }};

} // namespace qh::sync
