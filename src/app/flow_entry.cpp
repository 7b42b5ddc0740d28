#include "app/flow_entry.h"

#include "app/bench_marks.h"
#include "app/services/auto_updater_controller.h"
#include "core/logger.h"
#include "ui/screens/dozizeri/dozizeri.h"
#include "ui/screens/landing_page.h"
#include "ui/screens/qr_code_login_page.h"
#include "ui/theme.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QLabel>
#include <QPropertyAnimation>

QH_LOGGER("flow_entry");

namespace qh::app {

namespace {

constexpr int kPageTransitionMs = 250;

// The page change: a picture of the old page fades out over the new one.
// Only the picture carries an effect, so the pages' own effects (the QR
// block's reveal) are never nested inside another.
void playPageTransition(QWidget* host, QWidget* oldPage)
{
    if (oldPage == nullptr || !host->isVisible() || oldPage->size().isEmpty()) {
        return;
    }
    auto* picture = new QLabel(host);
    picture->setPixmap(oldPage->grab());
    picture->setGeometry(oldPage->geometry());
    picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* effect = new QGraphicsOpacityEffect(picture);
    picture->setGraphicsEffect(effect);
    picture->show();
    picture->raise();
    auto* fade = new QPropertyAnimation(effect, "opacity", picture);
    fade->setDuration(kPageTransitionMs);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    fade->setEasingCurve(QEasingCurve::OutCubic);
    QObject::connect(fade, &QPropertyAnimation::finished, picture, &QObject::deleteLater);
    fade->start();
}

} // namespace

FlowEntry::FlowEntry(core::ProviderContainer& container, std::vector<KeepAliveEntry> watchList, QWidget* parent)
    : QWidget(parent), m_container(container), m_keepAlive(nullptr), m_layers(new QGridLayout(this))
{
    logger.fine("Building FlowEntry");
    setObjectName(QStringLiteral("FlowEntry"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, ui::theme::color(ui::theme::kDark.background));
    setPalette(p);
    m_layers->setContentsMargins(0, 0, 0, 0);
    m_layers->setSpacing(0);

    // All of the watch list is created in this one pass, before any page.
    m_keepAlive = new KeepAliveWatcher(container, std::move(watchList), this);
    m_layers->addWidget(m_keepAlive, 0, 0, Qt::AlignLeft | Qt::AlignTop);

    // The pages call the controller itself, which lives as long as the container.
    m_navigator = container.read(appFlowProvider);
    m_flow = container.listen(
        appFlowProvider, [this](const AppFlow& flow) { showFlow(flow); }, core::Subscribe::withCurrent);
}

FlowEntry::~FlowEntry() = default;

void FlowEntry::showFlow(const AppFlow& flow)
{
    if (m_pageKind == flow.kind()) {
        return;
    }
    ui::FlowNavigator& navigator = *m_navigator;
    QWidget* next = nullptr;
    switch (flow.kind()) {
    case AppFlow::Kind::landing:
        next = new ui::LandingPage(m_container, navigator, this);
        benchMark("landing");
        break;
    case AppFlow::Kind::auth:
        next = new ui::QrCodeLoginPage(m_container, navigator, this);
        break;
    case AppFlow::Kind::dozizeri:
        next = new ui::Dozizeri(m_container, navigator, this);
        benchMark("dozizeri_built");
        benchMarkFirstPaint(next, "first_paint");
        // The main window's view starts the update check when it is first
        // built, whatever becomes of the profile; the controller stays alive,
        // so a later main window starts no other check.
        m_container.read(autoUpdateControllerProvider);
        break;
    }
    QWidget* old = m_page;
    m_page = next;
    m_pageKind = flow.kind();
    m_layers->addWidget(next, 0, 0);
    if (old != nullptr) {
        playPageTransition(this, old);
        // The old page may be the one whose listener asked for this change;
        // it goes once that call has returned.
        m_layers->removeWidget(old);
        old->hide();
        old->deleteLater();
    }
    next->show();
    restack();
}

void FlowEntry::setOverlay(QPointer<QWidget>& slot, QWidget* widget)
{
    if (slot) {
        slot->deleteLater();
    }
    slot = widget;
    if (widget != nullptr) {
        // Re-parenting hides a widget; the overlay keeps the visibility it chose.
        const bool hidden = widget->isHidden();
        widget->setParent(this);
        m_layers->addWidget(widget, 0, 0);
        widget->setVisible(!hidden);
    }
    restack();
}

void FlowEntry::setEventChannelWatcher(QWidget* watcher)
{
    setOverlay(m_eventChannelWatcher, watcher);
}

void FlowEntry::setWall(QWidget* wall)
{
    setOverlay(m_wall, wall);
    if (wall != nullptr) {
        wall->installEventFilter(this);
    }
}

bool FlowEntry::eventFilter(QObject* watched, QEvent* event)
{
    // Dialogs, the New Asset page and toasts sit above the flow's layers;
    // none of them stays over the wall.
    if (watched == m_wall && event->type() == QEvent::ShowToParent) {
        ui::closeAccountScreens(this);
    }
    return QWidget::eventFilter(watched, event);
}

void FlowEntry::restack()
{
    if (m_eventChannelWatcher) {
        m_eventChannelWatcher->raise();
    }
    if (m_wall) {
        m_wall->raise();
    }
}

} // namespace qh::app
