/*
 * Builds a fixed-size question with two buttons and turns the way its route closes into an
 * optional bool. A button closes the route with a value, and the coroutine waiting on the route's
 * closed signal reads that value back.
 */
#include "ui/dialogs/manual_or_auto_page.h"

#include "ui/dialogs/dialog_host.h"
#include "ui/theme.h"

#include <QCoroSignal>
#include <QHBoxLayout>
#include <QPushButton>

namespace qh::ui {

namespace {

QPushButton* textButton(const QString& label, QWidget* parent)
{
    auto* button = new QPushButton(label, parent);
    button->setAccessibleName(label);
    theme::setLook(button, theme::look::kTextButton);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

ManualOrAutoPage::ManualOrAutoPage(const QString& objectName, int width, const QString& title, QWidget* parent)
    : DialogPage(parent)
{
    setObjectName(objectName);
    setFixedSize(width, 120);
    addTitle(title);
    column()->addStretch(1);
    QHBoxLayout* row = addButtonRow();
    QPushButton* manual = textButton(QStringLiteral("Manual"), this);
    QPushButton* automatic = textButton(QStringLiteral("Auto"), this);
    row->addWidget(manual);
    row->addWidget(automatic);
    connect(manual, &QPushButton::clicked, this, [this] {
        // The route is looked up at the click; a page shown without one ignores the press.
        if (DialogRoute* route = DialogRoute::of(this)) {
            route->close(true);
        }
    });
    connect(automatic, &QPushButton::clicked, this, [this] {
        if (DialogRoute* route = DialogRoute::of(this)) {
            route->close(false);
        }
    });
}

QCoro::Task<std::optional<bool>> askManualOrAuto(std::function<QWidget*()> context,
                                                 std::function<ManualOrAutoPage*()> makePage)
{
    // An empty function and one that returns null are treated alike.
    QWidget* over = context ? context() : nullptr;
    if (over == nullptr) {
        co_return std::nullopt;
    }
    DialogRoute* route = showDialog(over, makePage());
    const QVariant result = co_await qCoro(route, &DialogRoute::closed);
    // Validity is tested before the value, since toBool() on an invalid variant gives false and a
    // dismissal would read as "Auto".
    if (!result.isValid()) {
        co_return std::nullopt;
    }
    co_return result.toBool();
}

} // namespace qh::ui
