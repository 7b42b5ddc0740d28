/*
 * Shows a developer panel to a signed-in user once an ID token has arrived; until then a spinner
 * stands, and without a sign-in the name of the auth state. Sign-in changes and the page's own
 * appearance both lead to askToken(), which starts a numbered fetch; onToken() accepts just the
 * answer with the latest number and then brings up the panel. The panel's contents come from the
 * user, simulator and package providers through panelViewOf() and applyPanel(), and the switch
 * writes back to the simulator.
 */
#include "ui/screens/settings/dev_tab.h"

#include "core/logger.h"
#include "core/spawn.h"
#include "ui/platform/clipboard.h"
#include "ui/theme.h"
#include "ui/widgets/alive_guard.h"
#include "ui/widgets/loading_indicator.h"
#include "ui/widgets/toasts.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <exception>

QH_LOGGER("dev_tab");

namespace qh::ui {

namespace {

constexpr int kPanelWidth = 400;
constexpr int kLabelWidth = 200;

QLabel* panelLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text + QStringLiteral(" : "), parent);
    // The separator is for the eye; the accessible name stays the plain text.
    label->setAccessibleName(text);
    label->setFixedWidth(kLabelWidth);
    label->setFont(theme::font(theme::TextStyle::bodyMedium));
    return label;
}

// The token of the user the state held when it was asked for. The page may
// go meanwhile: the answer goes through the guard.
QCoro::Task<void> fetchToken(DevTab* page, auth::UserRef user, std::uint64_t generation,
                             std::function<void(std::uint64_t, std::optional<std::string>)> deliver)
{
    // Taken before the first wait, while the page still exists. The user is a parameter by value,
    // so the coroutine holds its own reference for as long as the fetch runs.
    const core::AliveGuard alive = aliveGuard(page);
    std::optional<std::string> token;
    try {
        token = co_await user->idToken(false);
    } catch (const std::exception& e) {
        // The spinner stays: there is no token to offer.
        logger.warning(std::string("no ID token for the developer panel: ") + e.what());
    }
    if (alive) {
        // A failed fetch is delivered too, as an empty token, which onToken() ignores.
        deliver(generation, std::move(token));
    }
}

// The clipboard and the token are held by value, so both last until the write ends, whatever
// happens to the caller. The toast needs a living widget, hence the guard.
QCoro::Task<void> copyAndToast(std::shared_ptr<Clipboard> clipboard, QString token, QWidget* context)
{
    const core::AliveGuard alive = aliveGuard(context);
    co_await clipboard->writeSecret(token);
    if (alive) {
        spawnGeneralToast(context, QStringLiteral("Token Copied to Clipboard"));
    }
}

} // namespace

DevSwitch::DevSwitch(QWidget* parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

QSize DevSwitch::sizeHint() const
{
    return {52, 32};
}

void DevSwitch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // At the size hint of 52 by 32 the track is 48 by 24, and its corners have a radius of 12.
    const QRectF track = QRectF(rect()).adjusted(2, 4, -2, -4);
    QPainterPath path;
    path.addRoundedRect(track, track.height() / 2, track.height() / 2);
    const bool on = isChecked();
    p.fillPath(path, on ? theme::color(theme::kDark.primary) : theme::color(theme::kDark.surfaceVariant));
    if (!on) {
        p.setPen(QPen(theme::color(theme::kDark.outline), 2));
        p.drawPath(path);
    }
    // On that track the knob is 16 wide when on and 12 when off. Its centre lies half a track
    // height from the end, at x = 38 when on and x = 14 when off.
    const qreal d = on ? track.height() - 8 : track.height() - 12;
    const qreal cx = on ? track.right() - track.height() / 2 : track.left() + track.height() / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(on ? theme::color(theme::kDark.onPrimary) : theme::color(theme::kDark.outline));
    p.drawEllipse(QPointF(cx, track.center().y()), d / 2, d / 2);
    theme::paintFocusRing(p, this, track, track.height() / 2);
}

DevTab::DevTab(core::ProviderContainer& container, QWidget* parent) : QWidget(parent), m_container(container)
{
    setObjectName(QStringLiteral("DevTab"));
    // The order in which the three pages are added matters: onToken() brings up the panel by its
    // index, 2.
    m_stack = new QStackedLayout(this);

    m_stateName = new QLabel(this);
    m_stateName->setAlignment(Qt::AlignCenter);
    m_stateName->setFont(theme::font(theme::TextStyle::bodyMedium));
    m_stack->addWidget(m_stateName);

    m_spinnerPage = new CenteredLoading(this);
    m_stack->addWidget(m_spinnerPage);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* page = new QWidget(scroll);
    auto* centre = new QGridLayout(page);
    centre->setContentsMargins(0, 0, 0, 0);
    m_panel = new QWidget(page);
    m_panel->setObjectName(QStringLiteral("DeveloperPanel"));
    m_panel->setFixedWidth(kPanelWidth);
    centre->addWidget(m_panel, 0, 0, Qt::AlignCenter);
    auto* column = new QVBoxLayout(m_panel);
    column->setContentsMargins(0, 24, 0, 24);
    column->setSpacing(12);

    auto* versionRow = new QHBoxLayout;
    versionRow->addWidget(panelLabel(QStringLiteral("Hub Version"), m_panel));
    m_version = new QLabel(m_panel);
    m_version->setFont(theme::font(theme::TextStyle::bodyMedium));
    versionRow->addWidget(m_version, 1);
    column->addLayout(versionRow);

    auto* switchRow = new QHBoxLayout;
    switchRow->addWidget(panelLabel(QStringLiteral("Similate non-super_creator"), m_panel));
    m_switch = new DevSwitch(m_panel);
    m_switch->setAccessibleName(QStringLiteral("Similate non-super_creator"));
    switchRow->addWidget(m_switch);
    switchRow->addStretch(1);
    column->addLayout(switchRow);

    m_copy = new QPushButton(QStringLiteral("Copy Token"), m_panel);
    m_copy->setAccessibleName(m_copy->text());
    theme::setLook(m_copy, theme::look::kTonalAccentButton);
    m_copy->setCursor(Qt::PointingHandCursor);
    column->addWidget(m_copy, 0, Qt::AlignHCenter);
    scroll->setWidget(page);
    m_stack->addWidget(scroll);

    // Qt emits this for a change from code as well as for a press. The states are compared first,
    // so a switch that merely follows the simulator writes nothing back. m_simulator is tested
    // because the connection is made before the watch.
    connect(m_switch, &QAbstractButton::toggled, this, [this](bool on) {
        if (m_simulator && m_simulator->state() != on) {
            m_simulator->set(on);
        }
    });
    connect(m_copy, &QPushButton::clicked, this, [this] { copyToken(); });

    m_auth = m_container.watch(signInPortProvider, [this] { onAuthState(); });
    m_me = m_container.watch(auth::meProvider, [this] { applyPanel(panelViewOf()); });
    m_simulator = m_container.watch(auth::nonSuperCreatorSimulatorProvider, [this] { applyPanel(panelViewOf()); });
    m_packageInfo = m_container.watch(packageInfoPortProvider, [this] { applyPanel(panelViewOf()); });
    // Takes up the state held now. The page is not visible yet, so for a signed-in user this shows
    // the spinner, and showEvent() asks for the token later.
    onAuthState();
}

DevTab::Showing DevTab::showing() const
{
    if (m_stack->currentWidget() == m_stateName) {
        return Showing::stateName;
    }
    // The first two pages are kept in members; whatever else is current is the panel's scroll
    // area.
    return m_stack->currentWidget() == m_spinnerPage ? Showing::spinner : Showing::panel;
}

void DevTab::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, as when a window is restored, and keeps the
    // token already there. Another show asks anew and goes back to the spinner.
    if (!event->spontaneous() && m_auth->state().kind() == auth::AuthStateKind::loggedIn) {
        askToken();
    }
}

void DevTab::onAuthState()
{
    const auth::AuthState& state = m_auth->state();
    logger.finer("Building DevTab");
    if (state.kind() != auth::AuthStateKind::loggedIn) {
        ++m_tokenGeneration; // an answer still on its way is for a user no longer signed in
        m_token.reset();
        m_stateName->setText(QString::fromUtf8(backend::graphql::toString(state.kind())));
        m_stateName->setAccessibleName(m_stateName->text());
        m_stack->setCurrentWidget(m_stateName);
        return;
    }
    // Reached at each notice from the sign-in provider while logged in, so a token is asked for
    // again even when the user is the same.
    askToken();
}

void DevTab::askToken()
{
    const auth::UserRef user = m_auth->state().user();
    // The number goes up before the visibility check, so a hidden page also drops an answer still
    // on its way. If request 4 is open when 5 is made, the answer to 4 no longer matches.
    const std::uint64_t generation = ++m_tokenGeneration;
    m_token.reset();
    m_stack->setCurrentWidget(m_spinnerPage);
    // A hidden page asks when it shows.
    if (!user || !isVisible()) {
        return;
    }
    core::spawn(fetchToken(this,
                           user,
                           generation,
                           [this](std::uint64_t g, std::optional<std::string> t) { onToken(g, std::move(t)); }),
                "the developer panel's ID token",
                logger);
}

void DevTab::onToken(std::uint64_t generation, std::optional<std::string> token)
{
    if (generation != m_tokenGeneration || !token) {
        return;
    }
    m_token = std::move(token);
    // The panel is filled from the current states before it comes up, since the constructor leaves
    // it unfilled.
    applyPanel(panelViewOf());
    m_stack->setCurrentWidget(m_stack->widget(2));
}

DevPanelView DevTab::panelViewOf() const
{
    DevPanelView view;
    const PackageInfoLookup& info = m_packageInfo->state();
    // The version stays blank until the package info has loaded.
    view.version = info.kind == PackageInfoLookup::Kind::loaded ? versionText(info.info) : QString();
    view.simulating = m_simulator->state();
    const auto* me = m_me->state().as<auth::MeAuthenticated>();
    view.copyShown = me != nullptr && me->backendData.isSupercreator;
    return view;
}

void DevTab::applyPanel(const DevPanelView& view)
{
    m_version->setText(view.version);
    // The blocker keeps setChecked() from emitting toggled(), which would carry the value back
    // towards the simulator it came from.
    if (m_switch->isChecked() != view.simulating) {
        const QSignalBlocker block(m_switch);
        m_switch->setChecked(view.simulating);
        m_switch->update();
    }
    m_copy->setVisible(view.copyShown);
}

void DevTab::copyToken()
{
    const auto* me = m_me->state().as<auth::MeAuthenticated>();
    // Tests the button's own condition again, against the state at the moment of the click, and
    // also needs a token that has arrived.
    if (!m_token || me == nullptr || !me->backendData.isSupercreator) {
        return;
    }
    core::spawn(copyAndToast(m_container.read(clipboardProvider), QString::fromStdString(*m_token), this),
                "copy the ID token",
                logger);
}

} // namespace qh::ui
