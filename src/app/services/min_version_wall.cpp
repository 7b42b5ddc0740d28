/*
 * Covers the parent widget and swallows input for the rest of its window while the version state
 * is unSupportedVersion. Both watched providers lead to refresh(), which sets the message and
 * hands the verdict to setBlocking(). That one switches the application-wide event filter together
 * with the widget's visibility, so m_blocking has to change there and nowhere else. A second
 * filter, on the parent, stays installed from construction and keeps the wall's size and stacking
 * right while it blocks.
 */
#include "app/services/min_version_wall.h"

#include "app/services/remote_config_controller.h"
#include "app/services/version_controller.h"
#include "ui/theme.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QSvgRenderer>
#include <QVBoxLayout>
#include <QWindow>

namespace qh::app {

namespace {

constexpr int kLogoWidth = 110;
constexpr int kGap = 32;
const QColor kBackground = QColor::fromRgba(0xFF171717);

// Renders at device resolution so the logo stays sharp: a 220 x 100 drawing gives a logical size
// of 110 x 50, and at a ratio of 2 an image of 220 x 100 pixels.
QPixmap whiteLogo(qreal devicePixelRatio)
{
    QSvgRenderer renderer(QStringLiteral(":/assets/vectors/logo/quorvel_logo.svg"));
    const QSizeF natural = renderer.defaultSize().isEmpty() ? QSizeF(1, 1) : QSizeF(renderer.defaultSize());
    const QSize size(kLogoWidth, qRound(kLogoWidth * natural.height() / natural.width()));
    QImage image(size * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is converted.
        QPainter p(&image);
        renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(size)));
        // Every colour of the drawing becomes white; only its shape stays.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(QRectF(QPointF(0, 0), QSizeF(size)), Qt::white);
    }
    return QPixmap::fromImage(image);
}

// Types not listed here, such as paint, resize and timer events, still reach the covered widgets,
// so the window keeps working underneath. A new kind of input has to be added to be held back.
bool isInputEvent(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::ContextMenu:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::Drop:
    case QEvent::DragEnter:
    case QEvent::DragMove:
        return true;
    default:
        return false;
    }
}

} // namespace

MinVersionWall::MinVersionWall(core::ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_logo(new QLabel(this)), m_message(new QLabel(this))
{
    setObjectName(QStringLiteral("minVersionWall"));
    // Without this, a mouse event the wall ignores would travel on to its parent.
    setAttribute(Qt::WA_NoMousePropagation);
    setFocusPolicy(Qt::StrongFocus);
    m_message->setObjectName(QStringLiteral("minVersionWallMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setFont(ui::theme::font(ui::theme::TextStyle::pageMessage));
    ui::theme::setLook(m_message, ui::theme::look::kTitleLabel);
    m_logo->setAlignment(Qt::AlignCenter);
    m_logo->setPixmap(whiteLogo(devicePixelRatioF()));

    auto* column = new QVBoxLayout(this);
    column->addStretch(1);
    column->addWidget(m_logo, 0, Qt::AlignHCenter);
    column->addSpacing(kGap);
    column->addWidget(m_message);
    column->addStretch(1);

    hide();
    resize(0, 0);
    if (parent) {
        parent->installEventFilter(this);
    }
    // m_version is still empty while this watch is set up; the null checks in refresh() cover a
    // callback that comes this early.
    m_config = container.watch(remoteConfigStateProvider, [this] { refresh(); });
    m_version = container.watch(versionControllerStateProvider, [this] { refresh(); });
    refresh();
}

MinVersionWall::~MinVersionWall()
{
    // Takes the filter off the application before the members it relies on are destroyed.
    setBlocking(false);
}

QString MinVersionWall::message() const
{
    return m_message->text();
}

void MinVersionWall::refresh()
{
    const bool wall = m_version && m_version->state() == VersionControllerState::unSupportedVersion;
    // getString() gives an empty text for a missing key; the label is then hidden and the wall
    // shows the logo alone.
    const std::string text = wall && m_config ? m_config->getString("update_message") : std::string();
    m_message->setText(QString::fromStdString(text));
    m_message->setVisible(!text.empty());
    setBlocking(wall);
}

void MinVersionWall::setBlocking(bool blocking)
{
    // Repeated calls with the same verdict end here, so a config change while the wall is up
    // updates the text without taking the focus again.
    if (blocking == m_blocking) {
        return;
    }
    m_blocking = blocking;
    if (blocking) {
        qApp->installEventFilter(this);
        // Parent resizes are ignored while the wall is down, so its size has to be taken afresh
        // here.
        if (parentWidget()) {
            setGeometry(parentWidget()->rect());
        }
        show();
        raise();
        setFocus(Qt::OtherFocusReason);
    } else {
        qApp->removeEventFilter(this);
        hide();
        resize(0, 0);
    }
}

bool MinVersionWall::belongsToWall(QObject* object) const
{
    for (QObject* o = object; o; o = o->parent()) {
        if (o == this) {
            return true;
        }
    }
    return false;
}

bool MinVersionWall::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && m_blocking) {
        if (event->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
        } else if (event->type() == QEvent::ChildAdded) {
            // A child added later would be stacked above the wall.
            raise();
        }
    }
    // Returning true drops the event. A key press for a text field under the wall is dropped; the
    // same press in a dialog with its own window passes.
    if (m_blocking && watched != this && isInputEvent(event->type()) && !belongsToWall(watched)) {
        // Native windows pass their input on to widgets, where it is held
        // back; other windows, such as a crash dialog, stay usable. A target
        // that is neither (an action) is a shortcut, which the wall stops.
        if (qobject_cast<QWindow*>(watched)) {
            return false;
        }
        if (auto* widget = qobject_cast<QWidget*>(watched)) {
            return widget->window() == window();
        }
        return event->type() == QEvent::Shortcut;
    }
    return QWidget::eventFilter(watched, event);
}

void MinVersionWall::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), kBackground);
}

} // namespace qh::app
