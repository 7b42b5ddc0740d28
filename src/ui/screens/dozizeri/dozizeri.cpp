/*
 * Builds the main window's frame and keeps it in step with three watched providers: the selected
 * tab, the account and the sign-in state. The selected index drives both the page stack and the
 * tab column, so the order in getTabDestinations() has to match the order in which the pages are
 * added. An account update refreshes the tabs and may move the selection; a sign-out closes what
 * is open, resets the selection and hands over to the navigator.
 */
#include "ui/screens/dozizeri/dozizeri.h"

#include "core/logger.h"
#include "ui/dialogs/dialog_host.h"
#include "ui/screens/assets/asset_upload_new_asset_page.h"
#include "ui/screens/dozizeri/dozizeri_pages.h"
#include "ui/screens/dozizeri/end_drawer.h"
#include "ui/screens/dozizeri/tab_column.h"
#include "ui/screens/sign_in_port.h"
#include "ui/theme.h"
#include "ui/widgets/toast_stack.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QStackedWidget>

QH_LOGGER("dozizeri");

namespace qh::ui {

const core::Provider<SelectedDestinationHolder> selectedDestinationProvider{
    "selectedDestinationProvider", core::Lifetime::keepAlive, [](core::Ref&) {
        return std::make_unique<SelectedDestinationHolder>();
    }};

std::vector<TabDestination> getTabDestinations(bool isSuperCreator)
{
    std::vector<TabDestination> out = {
        {QStringLiteral("Scenes"), TabDestination::Icon::scenes},
        {QStringLiteral("My Uploads"), TabDestination::Icon::assets},
        {QStringLiteral("Settings"), TabDestination::Icon::settings},
    };
    // "Dev" goes last, so its coming and going leaves the indexes 0 to 2 of the other tabs
    // unchanged.
    if (isSuperCreator) {
        out.push_back({QStringLiteral("Dev"), TabDestination::Icon::dev});
    }
    return out;
}

bool showsDevTab(const auth::MeState& state)
{
    const auto* me = state.as<auth::MeAuthenticated>();
    return me != nullptr && me->backendData.isSupercreator;
}

void closeAccountScreens(QWidget* context)
{
    if (QWidget* popup = QApplication::activePopupWidget()) {
        popup->close();
    }
    // A window without a dialog host or toast stack is fine: each step is skipped when its target
    // is absent.
    if (DialogHost* host = DialogHost::of(context)) {
        for (DialogRoute* route : host->openRoutes()) {
            route->close();
        }
    }
    // The page covers the window as a child of it, outside the dialog host.
    for (auto* page :
         context->window()->findChildren<assets::AssetUploadNewAssetPage*>(QString(), Qt::FindDirectChildrenOnly)) {
        page->dismiss();
    }
    if (ToastStack* toasts = ToastStack::of(context)) {
        toasts->clear();
    }
}

Dozizeri::Dozizeri(core::ProviderContainer& container, FlowNavigator& navigator, QWidget* parent)
    : QWidget(parent), m_container(container), m_navigator(navigator), m_tabColumn(new TabColumn(container, this)),
      m_pages(new QStackedWidget(this))
{
    logger.fine("Building " + toString());
    setObjectName(QStringLiteral("Dozizeri"));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_tabColumn);
    row->addWidget(m_pages, 1);

    // Every page exists from the start; "Dev" is reachable only through its tab.
    m_pages->addWidget(makeScenesPage(container, m_pages));
    m_pages->addWidget(makeAssetsPage(container, m_pages));
    m_pages->addWidget(makeSettingsPage(container, m_pages));
    m_pages->addWidget(makeDevPage(container, m_pages));

    // The drawer stays out of the row layout so that it can lie over the tabs and pages. It has to
    // exist before the sign-in watch below, whose first call can already reach closeEndDrawer().
    m_drawer = new EndDrawer(container, this);

    // This runs before the account is known, so the first destinations leave out "Dev"; the
    // account watch that follows sets them again through applyAccount().
    m_selected = container.listen(
        selectedDestinationProvider,
        [this](const int& index) {
            m_pages->setCurrentIndex(index);
            m_tabColumn->setDestinations(getTabDestinations(m_superCreator), index);
        },
        core::Subscribe::withCurrent);
    m_me = container.listen(
        auth::meProvider, [this](const auth::MeState& state) { applyAccount(state); }, core::Subscribe::withCurrent);

    // The current state counts: a sign-out that landed before the frame was
    // built still sends the flow back.
    m_signIn = container.listen(
        signInPortProvider,
        [this](const auth::AuthState& state) {
            if (state.is<auth::AuthStateLoggedOut>()) {
                onSignedOut();
            }
        },
        core::Subscribe::withCurrent);

    container.read(mainScaffoldKeyProvider)->attach(this, [this] { openEndDrawer(); });
}

Dozizeri::~Dozizeri()
{
    // The attached callback captures this window, so it is detached before the window goes.
    m_container.read(mainScaffoldKeyProvider)->detach(this);
}

void Dozizeri::applyAccount(const auth::MeState& state)
{
    m_superCreator = showsDevTab(state);
    auto selected = m_container.read(selectedDestinationProvider);
    const auto destinations = getTabDestinations(m_superCreator);
    // A profile that stopped being a super-creator while "Dev" was shown
    // leaves the tab it can no longer reach.
    if (selected->state() >= static_cast<int>(destinations.size())) {
        selected->set(0);
    }
    m_tabColumn->setDestinations(destinations, selected->state());
    m_tabColumn->setAccount(state);
}

void Dozizeri::onSignedOut()
{
    // The flag is never cleared, so one window leaves for the sign-in flow at most once, even if
    // the logged-out state is reported again.
    if (m_signedOut) {
        return;
    }
    m_signedOut = true;
    // Nothing of this account stays open over the sign-in window.
    m_tabColumn->closeMenus();
    closeEndDrawer();
    closeAccountScreens(this);
    // The next account starts on Scenes.
    m_container.read(selectedDestinationProvider)->set(0);
    m_navigator.enterAuthFlow();
}

void Dozizeri::openEndDrawer()
{
    m_drawer->open();
}

void Dozizeri::closeEndDrawer()
{
    m_drawer->close();
}

bool Dozizeri::isEndDrawerOpen() const
{
    return m_drawer->isOpen();
}

void Dozizeri::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A hidden drawer needs no resizing here, since open() takes the parent's rectangle anew.
    if (m_drawer->isVisible()) {
        m_drawer->setGeometry(rect());
    }
}

} // namespace qh::ui
