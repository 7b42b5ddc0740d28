/*
 * Draws the uncleared balance total as a pill that is as wide as its text. Each balance state from
 * the watch sets the text, the accessible name and the width, and painting then reads only the
 * stored text. A click builds a new credits dialog and slides it in at the top right.
 */
#include "ui/screens/shared/credits_indicator.h"

#include "core/logger.h"
#include "core/text.h"
#include "ui/dialogs/dialog_host.h"
#include "ui/screens/shared/credits_dialog.h"
#include "ui/theme.h"

#include <QPainter>

QH_LOGGER("credits_indicator");

namespace qh::ui {

namespace {
constexpr int kHeight = 26;
} // namespace

CreditsIndicator::CreditsIndicator(core::ProviderContainer& container, QWidget* parent)
    : QAbstractButton(parent), m_container(container)
{
    logger.finer("Building CreditsIndicator()");
    setObjectName(QStringLiteral("CreditsIndicator"));
    setCursor(Qt::PointingHandCursor);
    setFont(theme::monospaceFont(theme::TextStyle::caption));
    setFixedHeight(kHeight);
    // Follows setFont, since showBalance measures the text in that font to set the width.
    m_balance = container.listen(
        media::flowOptimisticBalanceProvider,
        [this](const media::FlowOptimisticBalanceState& state) { showBalance(state); },
        core::Subscribe::withCurrent);
    connect(this, &QAbstractButton::clicked, this, [this] {
        showSlideDialog(this, new CreditsDialog(m_container), Qt::AlignRight | Qt::AlignTop, QMargins(16, 0, 16, 0));
    });
}

void CreditsIndicator::showBalance(const media::FlowOptimisticBalanceState& state)
{
    const QString amount = QString::fromStdString(core::text::toCreditsString(state.unclearedBalanceTotal()));
    setText(amount);
    setAccessibleName(amount);
    // The width is fixed, so it has to be set again whenever the text changes.
    setFixedWidth(sizeHint().width());
    update();
}

QSize CreditsIndicator::sizeHint() const
{
    // The 34 covers the dot and the margins. A text 40 wide gives a pill of 74; paintEvent draws
    // it from 22 in a box 44 wide, leaving 8 at the right.
    return {fontMetrics().horizontalAdvance(text()) + 34, kHeight};
}

void CreditsIndicator::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme::color(underMouse() ? theme::SketchColors::tertiaryFill : theme::SketchColors::quaternaryFill));
    p.drawRoundedRect(QRectF(rect()), kHeight / 2.0, kHeight / 2.0);
    p.setBrush(theme::color(theme::Roles::successGreen));
    p.drawEllipse(QPointF(13, height() / 2.0), 3.5, 3.5);
    p.setPen(theme::color(theme::Roles::label));
    p.setFont(font());
    p.drawText(QRect(22, 0, width() - 30, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    theme::paintFocusRing(p, this, QRectF(rect()), kHeight / 2.0);
}

} // namespace qh::ui
