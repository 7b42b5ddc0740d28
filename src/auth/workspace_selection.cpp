/*
 * Builds three keep-alive holders and derives the super-creator flag from two inputs, the profile
 * and the simulator switch. Each input's listener stores its newest value in a record both share
 * and recomputes the flag from the pair, so neither has to read the other's provider.
 */
#include "auth/workspace_selection.h"

#include "auth/me_controller.h"

namespace qh::auth {

const core::Provider<WorkspaceSelector> workspaceSelectorProvider{
    "workspaceSelectorProvider", core::Lifetime::keepAlive,
    [](core::Ref&) { return std::make_unique<WorkspaceSelector>(); }};

const core::Provider<NonSuperCreatorSimulator> nonSuperCreatorSimulatorProvider{
    "nonSuperCreatorSimulatorProvider", core::Lifetime::keepAlive,
    [](core::Ref&) { return std::make_unique<NonSuperCreatorSimulator>(); }};

const core::Provider<SuperCreatorFlag> superCreatorProvider{
    "superCreatorProvider", core::Lifetime::keepAlive, [](core::Ref& ref) {
        auto flag = std::make_unique<SuperCreatorFlag>();
        SuperCreatorFlag* raw = flag.get();
        // The latest value of each input; the listens live as long as the flag.
        struct Inputs {
            bool profileIsSuper = false;
            bool simulatorOn = false;
        };
        // Both lambdas keep a reference to this record after the factory has returned, so it
        // cannot be a plain local.
        auto inputs = std::make_shared<Inputs>();
        ref.listen(
            meProvider,
            [raw, inputs](const MeState& state) {
                const model::CreatorFull* profile = state.profile();
                inputs->profileIsSuper = profile != nullptr && profile->isSupercreator;
                // A super-creator profile with the simulator on gives false; turning the simulator
                // off gives true without a new profile state.
                raw->update(!inputs->simulatorOn && inputs->profileIsSuper);
            },
            core::Subscribe::withCurrent);
        ref.listen(
            nonSuperCreatorSimulatorProvider,
            [raw, inputs](const bool& on) {
                inputs->simulatorOn = on;
                raw->update(!inputs->simulatorOn && inputs->profileIsSuper);
            },
            core::Subscribe::withCurrent);
        return flag;
    }};

} // namespace qh::auth
