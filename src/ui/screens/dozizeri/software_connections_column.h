#pragma once
// The end drawer's plugin connections: the bridge's error, if any, then one
// entry per Blender run it tracks, a line while it connects and a block with
// the scene, the version it holds, its status, platform and port once the
// add-on has connected.

#include "bridge/plugin_controller.h"
#include "core/provider.h"
#include "sync/holders/composable_state_controller.h"
#include "sync/holders/composable_version_state_controller.h"
#include "sync/holders/local_building_marker.h"

#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace qh::ui {

class InfoChip;

// Which version the chip of a connected scene shows, by the ids of the
// composable and the states the column holds for them.
struct VersionChipIds {
    std::optional<std::int64_t> latest;   // updating, else reprocessing, else current
    std::optional<std::int64_t> fallback; // previous, else current
};
VersionChipIds versionChipIds(const model::Composable& composable);

// The version shown: the locally building one when there is one, else the
// latest unless it is not synced, else the fallback unless it is not synced.
const model::ComposableVersion* chosenVersion(const sync::ComposableVersionState* building,
                                              const sync::ComposableVersionState* latest,
                                              const sync::ComposableVersionState* fallback);

class VersionChip : public QWidget {
    Q_OBJECT
public:
    VersionChip(core::ProviderContainer& container, std::int64_t composableId, QWidget* parent = nullptr);
    void setComposable(const model::Composable& composable);
    // "V<n>", or empty while no version is known.
    QString text() const { return m_text; }
    // Made with the first version known, then told the next ones.
    InfoChip* chip() const { return m_chip; }

private:
    void watchVersion(core::Watch<sync::ComposableVersionStateController>& slot, std::optional<std::int64_t>& held,
                      std::optional<std::int64_t> id, bool load);
    void refresh();

    core::ProviderContainer& m_container;
    std::int64_t m_composableId;
    std::optional<std::int64_t> m_latestId;
    std::optional<std::int64_t> m_fallbackId;
    std::optional<std::int64_t> m_buildingId;
    core::Watch<sync::LocalBuildingMarker> m_marker;
    core::Watch<sync::ComposableVersionStateController> m_latest;
    core::Watch<sync::ComposableVersionStateController> m_fallback;
    core::Watch<sync::ComposableVersionStateController> m_building;
    InfoChip* m_chip = nullptr;
    QString m_text;
};

// The block of one connected add-on; empty while its scene is not synced.
class ConnectionBlock : public QWidget {
    Q_OBJECT
public:
    ConnectionBlock(core::ProviderContainer& container, bridge::PluginConnection::Connected connection,
                    QWidget* parent = nullptr);
    const bridge::PluginConnection::Connected& connection() const { return m_connection; }
    void setConnection(bridge::PluginConnection::Connected connection);
    QString sceneName() const;
    VersionChip* versionChip() const { return m_chip; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void watchComposable();
    void showComposable(const sync::ComposableState& state);

    core::ProviderContainer& m_container;
    bridge::PluginConnection::Connected m_connection;
    core::Watch<sync::ComposableStateController> m_composable;
    QWidget* m_body;
    QLabel* m_name;
    QLabel* m_port;
    VersionChip* m_chip;
};

class SoftwareConnectionsColumn : public QWidget {
    Q_OBJECT
public:
    explicit SoftwareConnectionsColumn(core::ProviderContainer& container, QWidget* parent = nullptr);

    QLabel* errorLine() const { return m_error; }
    // The " | CONNECTING..." lines and the blocks, in the set's order.
    std::vector<QWidget*> entries() const { return m_entries; }
    std::vector<ConnectionBlock*> blocks() const;

Q_SIGNALS:
    void closeRequested();

private:
    void showState(const bridge::PluginState& state);

    core::ProviderContainer& m_container;
    QLabel* m_error;
    QVBoxLayout* m_list;
    std::vector<QWidget*> m_entries;
    core::Watch<bridge::PluginController> m_plugin;
};

} // namespace qh::ui
