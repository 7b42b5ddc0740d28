#pragma once
// The actions a user starts on one composable version: retry or cancel its
// server build, convert a standard scene into a Blender scene version, and
// generate or regenerate its Gaussian splat.
//
// Retry, cancel and convert need the holder synced; in any other state they
// fail at once with "unhandled <state>" and send nothing. Generate and
// regenerate leave the holder's state alone.

#include "core/provider.h"
#include "model/composable_version.h"
#include "model/splat.h"
#include "sync/holders/version_holder_port.h"

#include <QCoroTask>

#include <memory>
#include <string>

namespace qh::sync {

class VersionActions {
public:
    VersionActions() = delete;

    // Answers the version the service answers, one second after it came; the
    // holder stays retrying until the next delta update moves it on.
    static QCoro::Task<model::ComposableVersion> retryComposableVersion(core::ProviderContainer& container,
                                                                        std::shared_ptr<VersionHolderPort> holder,
                                                                        model::ComposableVersion shown);
    static QCoro::Task<model::ComposableVersion> cancelComposableVersion(core::ProviderContainer& container,
                                                                         std::shared_ptr<VersionHolderPort> holder,
                                                                         model::ComposableVersion shown);
    // Creates the Blender scene version "Blend Original" from the standard
    // one (a Blender scene version converts from its own source version).
    static QCoro::Task<model::ComposableVersion> convertStandardScene(core::ProviderContainer& container,
                                                                      std::shared_ptr<VersionHolderPort> holder);

    static QCoro::Task<model::Splat> generateSplat(core::ProviderContainer& container, std::int64_t versionId,
                                                   std::string composableUid);
    static QCoro::Task<model::Splat> regenerateSplat(core::ProviderContainer& container, std::int64_t versionId,
                                                     std::string composableUid, bool rerender = false);
};

} // namespace qh::sync
