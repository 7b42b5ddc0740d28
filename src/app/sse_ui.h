#pragma once
// The event channel's watcher, one of the flow view's overlays: it keeps the
// realtime channel alive for the whole run and, once the channel has given
// up reconnecting, tells the user and, when the message is closed however it
// is closed, starts the channel afresh. It draws nothing.

#include "core/provider.h"
#include "ui/dialogs/dialog_host.h"

#include <QPointer>
#include <QWidget>

namespace qh::live {
class SSEStateController;
}

namespace qh::app {

class SSEUI : public QWidget {
    Q_OBJECT
public:
    explicit SSEUI(core::ProviderContainer& container, QWidget* parent = nullptr);
    ~SSEUI() override;

    // The reconnect message while it is open.
    ui::DialogRoute* reconnectDialog() const { return m_dialog; }

private:
    void onState();

    core::ProviderContainer& m_container;
    core::Watch<live::SSEStateController> m_channel;
    QPointer<ui::DialogRoute> m_dialog;
};

} // namespace qh::app
