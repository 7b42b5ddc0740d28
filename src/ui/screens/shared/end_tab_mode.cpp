/*
 * Holds the drawer's mode and the main frame's handle in keep-alive providers, so a page can open
 * the drawer without knowing the frame.
 */
#include "ui/screens/shared/end_tab_mode.h"

namespace qh::ui {

const core::Provider<EndTabModeHolder> endTabModeProvider{
    "endTabModeProvider", core::Lifetime::keepAlive, [](core::Ref&) { return std::make_unique<EndTabModeHolder>(); }};

const core::Provider<MainScaffoldKey> mainScaffoldKeyProvider{
    "mainScaffoldKeyProvider", core::Lifetime::keepAlive, [](core::Ref&) {
        return std::make_unique<MainScaffoldKey>();
    }};

std::string EndTabMode::toString() const
{
    return m_kind == Kind::jobs ? "EndTabMode.jobs()" : "EndTabMode.softwareConnections()";
}

void openEndTab(core::ProviderContainer& container, EndTabMode mode)
{
    // Set first, so the drawer opens on the right column; without a visible frame the mode is
    // still recorded.
    container.read(endTabModeProvider)->set(mode);
    container.read(mainScaffoldKeyProvider)->openEndDrawer();
}

} // namespace qh::ui
