/*
 * A button that shows the name of the selected workspace and opens the dialog in which it is
 * changed. The two share only the selection in the provider container: the dialog writes it, and
 * the listener here passes each change to follow. That method decides which workspace's detailed
 * state is watched, and updateLabel then chooses the text from the selection and that state.
 */
#include "ui/screens/dozizeri/workspace_selector.h"

#include "core/logger.h"
#include "ui/dialogs/dialog_host.h"
#include "ui/screens/dozizeri/workspace_dialog.h"
#include "ui/theme.h"

#include <QPainter>
#include <QTimer>

QH_LOGGER("workspace_selector");

namespace qh::ui {

namespace {

const QColor kAccent = theme::color(theme::SketchColors::chipTextColor);

} // namespace

void paintSwitcherIcon(QPainter& p, const QRectF& box, const QColor& color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 1.6);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    // In a box of 20 by 20 the upper arrow has its tip at (10, 4) and the lower one at (10, 16).
    // The arms have fixed lengths, so a taller box moves the arrows apart without enlarging them.
    const QRectF b = box.adjusted(3, 3, -3, -3);
    const qreal mid = b.center().x();
    p.drawPolyline(
        QPolygonF({QPointF(mid - 4, b.top() + 5), QPointF(mid, b.top() + 1), QPointF(mid + 4, b.top() + 5)}));
    p.drawPolyline(
        QPolygonF({QPointF(mid - 4, b.bottom() - 5), QPointF(mid, b.bottom() - 1), QPointF(mid + 4, b.bottom() - 5)}));
    p.restore();
}

WorkspaceSelector::WorkspaceSelector(core::ProviderContainer& container, QWidget* parent)
    : QAbstractButton(parent), m_container(container)
{
    logger.finer("Building WorkspaceSelector");
    setObjectName(QStringLiteral("WorkspaceSelector"));
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(40);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Asking for the current selection as well gives the button its first label.
    m_selection = container.listen(
        auth::workspaceSelectorProvider,
        [this](const std::optional<model::WorkspaceBase>& selected) { follow(selected); },
        core::Subscribe::withCurrent);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Each press builds a new dialog, whose page then asks for a fresh profile.
        showSlideDialog(this, new WorkspaceDialog(m_container), Qt::AlignLeft | Qt::AlignTop, QMargins(12, 64, 0, 0));
    });
}

void WorkspaceSelector::follow(const std::optional<model::WorkspaceBase>& selected)
{
    // Must be worked out before m_selected is overwritten. A newer record with the same id keeps
    // the present watch and only refreshes the label, while going from id 5 to id 8 starts a new
    // one.
    const bool idChanged = !selected || !m_selected || selected->id != m_selected->id;
    m_selected = selected;
    if (!selected) {
        // The default workspace has no detailed state to follow, so the old watch is dropped.
        m_workspace.reset();
    } else if (idChanged || !m_workspace) {
        const std::int64_t id = selected->id;
        m_workspace = m_container.listen(
            auth::workspaceStateControllerProvider, id, [this](const auth::WorkspaceState&) { updateLabel(); });
        // Behind the current build, and only while this view still exists.
        QTimer::singleShot(0, this, [this, id] {
            // The selection can move on before the timer fires. If 5 and then 8 are selected in
            // one go, the first timer finds 8 and does nothing, and the second loads 8.
            if (m_selected && m_selected->id == id && m_workspace) {
                m_workspace->loadFetch();
            }
        });
    }
    updateLabel();
}

void WorkspaceSelector::updateLabel()
{
    QString label = QStringLiteral("Default Workspace");
    if (m_selected) {
        // The name in the selection record serves until the detailed state is synced.
        label = QString::fromStdString(m_selected->name);
        if (m_workspace) {
            if (const auto* synced = m_workspace->state().synced()) {
                label = QString::fromStdString(synced->data.name);
            }
        }
    }
    setText(label);
    setAccessibleName(label);
    update();
}

void WorkspaceSelector::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse()) {
        p.setPen(Qt::NoPen);
        p.setBrush(theme::color(theme::SketchColors::quaternaryFill));
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    p.setPen(kAccent);
    p.setFont(theme::font(theme::TextStyle::labelLarge));
    const QRect label(12, 0, width() - 48, height());
    p.drawText(
        label, Qt::AlignLeft | Qt::AlignVCenter, p.fontMetrics().elidedText(text(), Qt::ElideRight, label.width()));
    // The icon follows 6 after a short name. A long name is capped at the label's width: in a
    // button 200 wide that is 152, so the icon spans 170 to 190 at most.
    const int textWidth = std::min(p.fontMetrics().horizontalAdvance(text()), label.width());
    paintSwitcherIcon(p, QRectF(label.left() + textWidth + 6, (height() - 20) / 2.0, 20, 20), kAccent);
    theme::paintFocusRing(p, this, QRectF(rect()), 8);
}

} // namespace qh::ui
