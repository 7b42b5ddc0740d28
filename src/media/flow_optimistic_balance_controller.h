#pragma once
// The render-token balance behind every credits figure of the main window.
// It shows whichever of three sources spoke last: the signed-in profile, the
// processing-jobs tracker (whose job lists carry a balance) and the balance
// event of the realtime channel, which counts only while the main window is
// the page shown.

#include "backend/events/event_payloads.h"
#include "core/provider.h"
#include "core/state_holder.h"
#include "media/processing_take_state_controller.h"
#include "model/creator_full.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>

namespace qh::media {

// Whether the app's top-level flow shows the main window. The flow lives in
// the app, which installs this seam (reading it before then throws
// entity::MissingSeam).
class MainWindowQuery {
public:
    virtual ~MainWindowQuery() = default;
    virtual bool isMainWindowShown() const = 0;
};
extern const core::Provider<MainWindowQuery> mainWindowQueryProvider;

struct FlowBalanceUninitialized {
    bool operator==(const FlowBalanceUninitialized&) const = default;
};
struct FlowBalanceSynced {
    model::RenderTokenWalletBalance latestBalance;
    std::set<CreatingTake> creatingTakes;
    bool operator==(const FlowBalanceSynced&) const = default;
};
// Part of the closed set; nothing enters it.
struct FlowBalanceFailed {
    bool operator==(const FlowBalanceFailed&) const = default;
};

class FlowOptimisticBalanceState {
public:
    using Variant = std::variant<FlowBalanceUninitialized, FlowBalanceSynced, FlowBalanceFailed>;

    FlowOptimisticBalanceState() = default;
    FlowOptimisticBalanceState(Variant value) : m_value(std::move(value)) {} // NOLINT(google-explicit-constructor)

    template <class V>
    bool is() const
    {
        return std::holds_alternative<V>(m_value);
    }
    template <class V>
    const V* as() const
    {
        return std::get_if<V>(&m_value);
    }

    // A copy of the synced balance; none in the other states.
    std::optional<model::RenderTokenWalletBalance> unclearedBalance() const;
    // Its total, 0 without one.
    std::int64_t unclearedBalanceTotal() const;

    // "FlowOptimisticBalanceState.unitialized()",
    // "FlowOptimisticBalanceState.synced(latestBalance: <b>, creatingTakes: <set>)"
    std::string toString() const;
    std::size_t hash() const { return std::hash<std::string>{}(toString()); }
    bool operator==(const FlowOptimisticBalanceState&) const = default;

private:
    Variant m_value;
};

class FlowOptimisticBalanceController final : public core::StateHolder<FlowOptimisticBalanceState> {
public:
    explicit FlowOptimisticBalanceController(core::Ref ref);

    // The tracker first, then the account state, each with its current value.
    void initializePersistedListener(core::Ref& ref);

    void updateFromSSE(const backend::events::RenderTokenBalanceUpdate& update);

private:
    core::Ref m_ref;
};

// Auto-disposed: a later use starts again from `unitialized`.
extern const core::Provider<FlowOptimisticBalanceController> flowOptimisticBalanceProvider;

} // namespace qh::media
