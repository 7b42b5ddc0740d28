/*
 * Unmounts a holder once and logs state changes that come too late.
 */
#include "core/state_holder.h"

#include <QtGlobal>

namespace qh::core {

StateHolderBase::StateHolderBase(QObject* parent) : QObject(parent) {}

StateHolderBase::~StateHolderBase() = default;

void StateHolderBase::dispose()
{
    if (!m_alive.alive()) {
        return;
    }
    // Killed first, so onDispose() and the listeners of disposed() already see an unmounted holder
    // and a nested dispose() returns at once.
    m_alive.kill();
    onDispose();
    Q_EMIT disposed();
}

void StateHolderBase::reportChangeAfterDispose() const
{
    qWarning("state change of a disposed %s dropped", metaObject()->className());
}

} // namespace qh::core
