#include "core/provider.h"

#include <QtGlobal>

#include <algorithm>

namespace qh::core {

ProviderContainer::ProviderContainer() : m_state(std::make_shared<detail::ContainerState>()) {}

ProviderContainer::~ProviderContainer()
{
    // Nothing runs a holder's notification while the container goes, so what
    // it alone owns is deleted here directly, newest first: dependents go
    // before what they depend on.
    m_state->tearingDown = true;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<void>>> owned;
    for (auto& [key, store] : m_state->stores) {
        store->takeStrong(owned);
    }
    std::sort(owned.begin(), owned.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& entry : owned) {
        entry.second.reset();
    }
    // Whatever someone outside still holds can no longer be served: unmount it.
    for (auto& [key, store] : m_state->stores) {
        store->disposeAlive();
    }
}

void detail::reportRebuildFailure(const char* what)
{
    qWarning("rebuilding a provided instance failed: %s", what);
}

void Ref::hold(std::shared_ptr<void> handle) const
{
    if (auto deps = m_deps.lock(); deps && !deps->closed) {
        deps->held.push_back(std::move(handle));
    }
}

std::function<void()> Ref::invalidator() const
{
    return [weak = m_deps] {
        if (auto deps = weak.lock(); deps && deps->invalidateSelf) {
            auto invalidate = deps->invalidateSelf;
            invalidate();
        }
    };
}

} // namespace qh::core
