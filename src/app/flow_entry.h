#pragma once
// The flow view: a stack of four layers over the whole window. From bottom
// to top: the keep-alive watcher, the page of the flow state, the
// event-channel watcher and the minimum-version wall.

#include "app/app_flow.h"
#include "app/keep_alive_watcher.h"
#include "core/provider.h"

#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

class QGridLayout;

namespace qh::app {

class FlowEntry : public QWidget {
    Q_OBJECT
public:
    explicit FlowEntry(core::ProviderContainer& container, std::vector<KeepAliveEntry> watchList = defaultWatchList(),
                       QWidget* parent = nullptr);
    ~FlowEntry() override;

    // The page shown now, and which flow state it belongs to.
    QWidget* page() const { return m_page; }
    std::optional<AppFlow::Kind> pageKind() const { return m_pageKind; }
    KeepAliveWatcher* keepAliveWatcher() const { return m_keepAlive; }

    // The overlays above the pages: the event channel's watcher and, on top,
    // the minimum-version wall. Each fills the window and takes input only
    // while it is visible. The flow view owns them from then on. The wall
    // going up closes what the account showed above the pages.
    void setEventChannelWatcher(QWidget* watcher);
    void setWall(QWidget* wall);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showFlow(const AppFlow& flow);
    void setOverlay(QPointer<QWidget>& slot, QWidget* widget);
    void restack();

    core::ProviderContainer& m_container;
    KeepAliveWatcher* m_keepAlive;
    QGridLayout* m_layers;
    QWidget* m_page = nullptr;
    std::optional<AppFlow::Kind> m_pageKind;
    QPointer<QWidget> m_eventChannelWatcher;
    QPointer<QWidget> m_wall;
    std::shared_ptr<AppFlowController> m_navigator;
    core::Watch<AppFlowController> m_flow;
};

} // namespace qh::app
