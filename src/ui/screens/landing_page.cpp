#include "ui/screens/landing_page.h"

#include "core/logger.h"
#include "ui/screens/sign_in_port.h"
#include "ui/widgets/loading_indicator.h"

#include <QVBoxLayout>

QH_LOGGER("landing");

namespace qh::ui {

LandingPage::LandingPage(core::ProviderContainer& container, FlowNavigator& navigator, QWidget* parent)
    : QWidget(parent)
{
    logger.fine("Building Landing");
    setObjectName(QStringLiteral("Landing"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new CenteredLoading(this));

    // The current state counts too, so a sign-in state that settled before
    // this page was built still moves the flow on. The initial uninitialized
    // state is no answer yet: only a change to it is.
    bool first = true;
    m_signIn = container.listen(
        signInPortProvider,
        [&navigator, first](const auth::AuthState& state) mutable {
            const bool initial = std::exchange(first, false);
            using K = auth::AuthStateKind;
            switch (state.kind()) {
            case K::uninitialized:
                if (!initial) {
                    navigator.enterAuthFlow();
                }
                break;
            case K::loggedOut:
            case K::loggedInAnonymous:
                navigator.enterAuthFlow();
                break;
            case K::loggedIn:
                navigator.enterDozizeri();
                break;
            default:
                break;
            }
        },
        core::Subscribe::withCurrent);
}

LandingPage::~LandingPage() = default;

} // namespace qh::ui
