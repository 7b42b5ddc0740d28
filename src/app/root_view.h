#pragma once
// The root view: the app's one window. It fixes the dark theme, answers the
// width-class question the views ask, carries the toast configuration and
// hosts the flow view.

#include "app/keep_alive_watcher.h"
#include "core/provider.h"

#include <QWidget>

#include <chrono>
#include <optional>
#include <string_view>

namespace qh::app {

class FlowEntry;

// By the window's width in logical pixels: TABLET from 1152 to 1300 (both
// included), DESKTOP above 1300; narrower windows (the sign-in window) have
// no class.
enum class WidthClass { tablet, desktop };
std::optional<WidthClass> widthClassFor(int width);
std::string_view toString(WidthClass widthClass); // "TABLET", "DESKTOP"

// Where and how every toast of the app shows.
struct ToastConfig {
    Qt::Corner corner = Qt::BottomRightCorner;
    int width = 400;
    std::chrono::milliseconds showDuration{500};
    std::chrono::milliseconds hideDuration{500};
    int margin = 0;
};
inline constexpr ToastConfig kToastConfig{};

class RootView : public QWidget {
    Q_OBJECT
public:
    explicit RootView(core::ProviderContainer& container, std::vector<KeepAliveEntry> watchList = defaultWatchList(),
                      QWidget* parent = nullptr);
    ~RootView() override;

    FlowEntry* flowEntry() const { return m_flow; }
    std::optional<WidthClass> widthClass() const { return widthClassFor(width()); }
    bool isDesktop() const { return widthClass() == WidthClass::desktop; }

private:
    FlowEntry* m_flow;
};

} // namespace qh::app
