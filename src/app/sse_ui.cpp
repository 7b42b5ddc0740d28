#include "app/sse_ui.h"

#include "core/logger.h"
#include "live/sse_state_controller.h"
#include "ui/dialogs/dialog_host.h"
#include "ui/dialogs/sse_reconnect_dialog.h"

namespace qh::app {

QH_LOGGER("sse_ui");

namespace events = backend::events;

SSEUI::SSEUI(core::ProviderContainer& container, QWidget* parent) : QWidget(parent), m_container(container)
{
    setFixedSize(0, 0);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
    // Called back on each change and on each replacement of the channel.
    m_channel = m_container.watch(live::sseStateProvider, [this] { onState(); });
    onState();
}

SSEUI::~SSEUI() = default;

void SSEUI::onState()
{
    if (!m_channel || m_dialog) {
        return;
    }
    const auto* error = m_channel->state().as<events::SSEStateError>();
    if (error == nullptr || !error->maxAttemptsReached) {
        return;
    }
    QWidget* context = window() != nullptr ? window() : this;
    m_dialog = ui::SSEReconnectDialog::show(context);
    QObject::connect(m_dialog, &ui::DialogRoute::closed, this, [this] {
        m_dialog = nullptr; // a new channel that gives up again shows it again
        logger.info("reconnecting the event channel");
        // The watch moves to the new channel, which connects at once.
        m_container.invalidate(live::sseStateProvider);
    });
}

} // namespace qh::app
