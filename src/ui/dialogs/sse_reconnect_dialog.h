#pragma once
// Tells the user that the update stream gave up reconnecting (page 400 x 200,
// one "Confirm"). The watcher of the stream awaits the route's close, by
// "Confirm" or by the barrier alike, and then connects again.

#include "ui/dialogs/dialog_page.h"

namespace qh::ui {

class DialogRoute;

class SSEReconnectPage : public DialogPage {
    Q_OBJECT
public:
    explicit SSEReconnectPage(QWidget* parent = nullptr);
};

struct SSEReconnectDialog {
    static DialogRoute* show(QWidget* context);
};

} // namespace qh::ui
