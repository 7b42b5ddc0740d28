#pragma once
// The full-window wall shown while the app's build is below the remote
// minimum: the logo and the remote update message on dark grey, no button.
//
// Mount it as a child of the root view: it follows its parent's size, stays
// on top of its siblings while shown, and is hidden (zero size) otherwise.
// While it shows, no mouse, wheel, key, touch or shortcut event reaches any
// other widget of its window, even one that still has the keyboard focus.

#include "core/provider.h"

#include <QWidget>

#include <memory>

class QLabel;

namespace qh::app {

class VersionController;
class RemoteConfigController;

class MinVersionWall : public QWidget {
    Q_OBJECT
public:
    // The container must outlive the wall.
    explicit MinVersionWall(core::ProviderContainer& container, QWidget* parent = nullptr);
    ~MinVersionWall() override;

    bool isBlocking() const { return m_blocking; }
    QString message() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void setBlocking(bool blocking);
    bool belongsToWall(QObject* object) const;

    core::Watch<VersionController> m_version;
    core::Watch<RemoteConfigController> m_config;
    QLabel* m_logo;
    QLabel* m_message;
    bool m_blocking = false;
};

} // namespace qh::app
