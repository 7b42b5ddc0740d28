/*
 * Builds a row of tabs that scrolls sideways and fades an underline in under the selected one. A
 * click on a tab reaches the bar's pressed() with the tab's index and changes no underline by
 * itself. The underline moves when selectIndex() passes the selection to the tabs, each of which
 * animates its own opacity. The bar remembers the selected index even while that tab is hidden.
 */
#include "ui/widgets/quorvel_tab_bar.h"

#include "ui/theme.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace qh::ui {

namespace {
// The layout, the size hint and the painting all use these two values, so the room kept under the
// label matches the underline drawn there.
constexpr int kGap = 10;
constexpr int kUnderline = 3;
} // namespace

QuorvelTab::QuorvelTab(QWidget* label, QWidget* parent)
    : QAbstractButton(parent), m_label(label), m_fade(new QVariantAnimation(this))
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    if (auto* l = qobject_cast<QLabel*>(label)) {
        setAccessibleName(l->text());
        setText(l->text());
    }
    label->setParent(this);
    // Presses must land on the button, not on the label that covers it.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(label, 0, Qt::AlignLeft);
    col->addSpacing(kGap + kUnderline);
    m_fade->setDuration(240);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_opacity = v.toReal();
        update();
    });
    // Pressed opacity 0.7.
    // The effect exists only while pressed: a resting label paints plainly.
    connect(this, &QAbstractButton::pressed, this, [label] {
        auto* pressedLook = new QGraphicsOpacityEffect(label);
        pressedLook->setOpacity(0.7);
        label->setGraphicsEffect(pressedLook);
    });
    // Clearing the effect also deletes it, as the label owns it.
    connect(this, &QAbstractButton::released, this, [label] { label->setGraphicsEffect(nullptr); });
}

QSize QuorvelTab::sizeHint() const
{
    const QSize l = m_label->sizeHint();
    return {l.width(), l.height() + kGap + kUnderline};
}

void QuorvelTab::showEvent(QShowEvent* event)
{
    QAbstractButton::showEvent(event);
    if (m_underlineWidth < 0) {
        // Taken once, after the first frame laid the label out.
        QTimer::singleShot(0, this, [this] {
            // Checked again because the tab can be shown twice before the timer fires; the first
            // measured width is kept.
            if (m_underlineWidth < 0) {
                m_underlineWidth = m_label->width();
                update();
            }
        });
    }
}

void QuorvelTab::setSelected(bool selected)
{
    const qreal target = selected ? 1.0 : 0.0;
    // A running fade is judged by where it is heading, a resting one by where it stands, so
    // repeating a selection does not restart the fade.
    if (m_fade->state() == QAbstractAnimation::Running ? m_fade->endValue().toReal() == target : m_opacity == target) {
        return;
    }
    m_fade->stop();
    // Starting from the current opacity avoids a jump: a tab deselected at 0.4 fades from 0.4 to
    // 0.
    m_fade->setStartValue(m_opacity);
    m_fade->setEndValue(target);
    m_fade->start();
    setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
}

void QuorvelTab::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn before the early return, so a tab without an underline can still show its focus.
    theme::paintFocusRing(p, this, QRectF(rect()), 8);
    if (m_opacity <= 0) {
        return;
    }
    const int w = m_underlineWidth < 0 ? m_label->width() : m_underlineWidth;
    p.setOpacity(m_opacity);
    p.setPen(Qt::NoPen);
    p.setBrush(theme::color(theme::kDark.primary));
    // QRect::bottom() is the last row inside the label, hence the 1. A label of height 20 at y 0
    // ends at row 19, and its underline covers 30 to 33.
    p.drawRoundedRect(QRectF(m_label->x(), m_label->geometry().bottom() + 1 + kGap, w, kUnderline), 10, 10);
}

QuorvelTabBarBase::QuorvelTabBarBase(QWidget* parent) : QWidget(parent), m_scroll(new QScrollArea(this))
{
    setAccessibleName(QStringLiteral("Tabs"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 1); // the divider's line
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setWidgetResizable(true);
    theme::setLook(m_scroll, theme::look::kClearScroll);
    auto* rowWidget = new QWidget;
    m_row = new QHBoxLayout(rowWidget);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(24);
    // The stretch stays last and takes the spare width, which keeps the tabs at the left.
    m_row->addStretch(1);
    m_scroll->setWidget(rowWidget);
    outer->addWidget(m_scroll);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void QuorvelTabBarBase::addTab(QWidget* label)
{
    // Made in its row: moving it there later would resolve the style sheet
    // of the tab and its label once more.
    auto* tab = new QuorvelTab(label, m_row->parentWidget());
    const int index = int(m_tabs.size());
    m_tabs.push_back(tab);
    m_row->insertWidget(index, tab);
    connect(tab, &QAbstractButton::clicked, this, [this, index] { pressed(index); });
    // Room for the divider and the horizontal scroll bar is kept at all times, so the bar's height
    // does not change when scrolling becomes necessary.
    setFixedHeight(tab->sizeHint().height() + 1 + m_scroll->horizontalScrollBar()->sizeHint().height());
}

void QuorvelTabBarBase::selectIndex(int index)
{
    m_selected = index;
    for (size_t i = 0; i < m_tabs.size(); ++i) {
        // isHidden() is false for a tab that merely waits for its window to show, so a selection
        // made before then still counts. An index of -1 matches no tab and clears them all.
        m_tabs[i]->setSelected(int(i) == index && !m_tabs[i]->isHidden());
    }
}

void QuorvelTabBarBase::setTabShown(int index, bool shown)
{
    QuorvelTab* t = tab(index);
    if (t->isHidden() == !shown) {
        return;
    }
    t->setVisible(shown);
    // Applies the remembered index again: hiding the selected tab fades its underline out, and
    // showing it brings the underline back.
    selectIndex(m_selected);
}

void QuorvelTabBarBase::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(QRect(0, height() - 1, width(), 1), theme::color(theme::SketchColors::dividerGlass10));
}

} // namespace qh::ui
