#pragma once
// The question of the path settings: pick by hand ("Manual") or let the app
// find it ("Auto"). The route closes with true for "Manual" and false for
// "Auto"; a click outside closes it with no answer.

#include "ui/dialogs/dialog_page.h"

#include <QCoroTask>

#include <functional>
#include <optional>

namespace qh::ui {

class ManualOrAutoPage : public DialogPage {
    Q_OBJECT
public:
    ManualOrAutoPage(const QString& objectName, int width, const QString& title, QWidget* parent = nullptr);
};

// Shows `page` over the window of the widget `context` gives and awaits its
// answer: true for "Manual", false for "Auto", none when it was dismissed or
// there is no context (the page is not made then).
QCoro::Task<std::optional<bool>> askManualOrAuto(std::function<QWidget*()> context,
                                                 std::function<ManualOrAutoPage*()> makePage);

} // namespace qh::ui
