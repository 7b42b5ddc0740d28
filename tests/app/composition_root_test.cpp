// The app's one composition root: the desktop pieces fill every seam, and a
// seam left empty (or filled with nothing) stops the start with its name.

#include "app/composition_root.h"
#include "app/desktop_startup.h"
#include "core/provider.h"
#include "entity/missing_seam.h"
#include "entity/session_scope.h"
#include "live/event_dispatch.h"
#include "media/flow_optimistic_balance_controller.h"
#include "sync/holders/plugin_updates.h"
#include "sync/holders/version_hooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qh::app {
namespace {

TEST(CompositionRoot, TheDesktopPiecesFillEverySeam)
{
    core::ProviderContainer container;
    // Fatal on failure, because the reads below mean nothing on a container that was not composed.
    // Reading the providers goes further than composing: it runs their factories.
    ASSERT_NO_THROW(compose(container, Seams::desktop()));
    EXPECT_NO_THROW(container.read(sync::versionHooksProvider));
    EXPECT_NO_THROW(container.read(sync::pluginUpdatesProvider));
    EXPECT_NO_THROW(container.read(live::eventDispatchProvider));
    EXPECT_NO_THROW(container.read(media::mainWindowQueryProvider));
    std::vector<std::string> names;
    // The session scope knows its members by name, so the check compares texts rather than the
    // providers themselves.
    for (const auto& m : container.read(entity::sessionScopeProvider)->members()) {
        names.push_back(m.name);
    }
    for (const char* family : {"processingTakeStateProvider", "flowOptimisticBalanceProvider"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), family), names.end()) << family;
    }
}

TEST(CompositionRoot, AMissingSeamStopsTheStartWithItsName)
{
    struct Case {
        const char* name;
        // A pointer to a member, so that a row can choose which seam of a fresh desktop set to
        // spoil.
        Seams::Install Seams::*seam;
        // What the message names: the seam, or the provider nothing filled.
        const char* named;
        bool installsNothing;
    };
    // A seam can fail in two ways. With versionHooks null the message is "the version hooks seam
    // is not installed"; with a function that installs nothing it is "versionHooksProvider is not
    // installed", naming what stayed unfilled.
    const Case cases[] = {
        {"signIn", &Seams::signIn, "the sign-in seam", false},
        {"versionHooks", &Seams::versionHooks, "the version hooks seam", false},
        {"pluginUpdates", &Seams::pluginUpdates, "the plugin updates seam", false},
        {"sessionScope", &Seams::sessionScope, "the session scope seam", false},
        {"versionHooksFilledWithNothing", &Seams::versionHooks, "versionHooksProvider", true},
        {"pluginUpdatesFilledWithNothing", &Seams::pluginUpdates, "pluginUpdatesProvider", true},
        {"sessionScopeFilledWithNothing", &Seams::sessionScope, "the session scope", true},
        {"live", &Seams::live, "the live seam", false},
        {"liveFilledWithNothing", &Seams::live, "eventDispatchProvider", true},
        {"settings", &Seams::settings, "the settings seam", false},
        {"settingsFilledWithNothing", &Seams::settings, "packageInfoPortProvider", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto seams = Seams::desktop();
        if (c.installsNothing) {
            // This function is not null, so a check of the seam alone would accept it. The failure
            // has to come from looking at what the container holds after the installation.
            seams.*c.seam = [](core::ProviderContainer&) {};
        } else {
            seams.*c.seam = nullptr;
        }
        // A new container for each row, so that nothing installed by an earlier row can fill the
        // gap.
        core::ProviderContainer container;
        try {
            compose(container, seams);
            ADD_FAILURE() << "composed without the seam";
        } catch (const entity::MissingSeam& e) {
            EXPECT_EQ(std::string(e.what()), std::string(c.named) + " is not installed");
        }
    }
}

TEST(CompositionRoot, TheAppDoesNotStartWithoutASeam)
{
    auto seams = Seams::desktop();
    seams.versionHooks = nullptr;
    // The other start steps are left empty because the missing seam alone must stop runApp. The
    // null root view afterwards shows that no window was left behind by the failed start.
    DesktopStartup steps({.initAuthApp = {}, .initMediaLibrary = {}, .seams = seams, .lockFile = {}});
    EXPECT_THROW(steps.runApp(), entity::MissingSeam);
    EXPECT_EQ(steps.rootView(), nullptr);
}

} // namespace
} // namespace qh::app
