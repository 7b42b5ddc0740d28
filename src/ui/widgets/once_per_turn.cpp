/*
 * Uses a pending flag to let one queued call stand for several requests.
 */
#include "ui/widgets/once_per_turn.h"

#include <QMetaObject>

namespace qh::ui {

OncePerTurn::OncePerTurn(QObject* owner, std::function<void()> work) : QObject(owner), m_work(std::move(work)) {}

void OncePerTurn::request()
{
    if (m_pending) {
        return;
    }
    m_pending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the work runs, so a request made by the work itself posts a new call.
            m_pending = false;
            m_work();
        },
        Qt::QueuedConnection);
}

} // namespace qh::ui
