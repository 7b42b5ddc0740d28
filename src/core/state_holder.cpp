#include "core/state_holder.h"

#include "core/logger.h"

#include <string>

QH_LOGGER("state_holder");

namespace qh::core {

StateHolderBase::StateHolderBase(QObject* parent) : QObject(parent) {}

StateHolderBase::~StateHolderBase() = default;

void StateHolderBase::dispose()
{
    if (!m_alive.alive()) {
        return;
    }
    m_alive.kill();
    onDispose();
    Q_EMIT disposed();
}

void StateHolderBase::reportChangeAfterDispose() const
{
    logger.warning(std::string("state change of a disposed ") + metaObject()->className() + " dropped");
}

} // namespace qh::core
