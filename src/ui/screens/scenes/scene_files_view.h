#pragma once
// The "Scene Files" tab of a Blender scene's detail: the scene file, the HDR
// light capture and the environment scan in the composable's local scene
// folder, each with buttons that open it or its folder with the system's
// default application.
//
// The folder is found by the composable's uid, and found again whenever the
// shown version's state changes (a download, an extraction, an update), so
// the cards come alive after an extraction without leaving the tab; while it
// is looked up again the cards keep what they show.

#include "core/provider.h"
#include "sync/holders/composable_version_state_controller.h"
#include "sync/scenes/scene_folder_lookups.h"
#include "ui/widgets/handed_over_watch.h"

#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class QGraphicsOpacityEffect;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace qh::ui {

class SceneFileCard final : public QWidget {
    Q_OBJECT
public:
    SceneFileCard(core::ProviderContainer& container, const QString& title, const QString& description,
                  QWidget* parent = nullptr);

    // No file: drawn at half opacity, its buttons ignore input. The warning
    // is the buttons' tooltip.
    void setFile(const std::optional<QString>& warning, const std::optional<std::filesystem::path>& file);

    QString title() const;
    bool isActive() const { return m_file.has_value(); }
    QPushButton* openButton() const { return m_open; }
    QPushButton* openFolderButton() const { return m_openFolder; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    core::ProviderContainer& m_container;
    std::optional<std::filesystem::path> m_file;
    QGraphicsOpacityEffect* m_fade;
    QLabel* m_title;
    QPushButton* m_open;
    QPushButton* m_openFolder;
};

class SceneFilesView final : public QWidget {
    Q_OBJECT
public:
    SceneFilesView(core::ProviderContainer& container, std::string composableUid, std::int64_t versionId,
                   QWidget* parent = nullptr);
    ~SceneFilesView() override;

    // Follows another version in the same cards; the last version's folder
    // stands until the new one's first answer.
    void setVersionId(std::int64_t versionId);
    std::int64_t versionId() const { return m_versionId; }

    std::vector<SceneFileCard*> cards() const;

private:
    void apply();
    void watchVersion();

    core::ProviderContainer& m_container;
    std::string m_uid;
    std::int64_t m_versionId;
    core::Watch<sync::ComposableVersionStateController> m_version;
    // The last version's folder stands until the new one's first answer.
    HandedOverWatch<sync::BlendFolderExists> m_lookup;
    // Made once, in their order; each shows when the version has its file.
    SceneFileCard* m_scene;
    SceneFileCard* m_hdri;
    SceneFileCard* m_scan;
};

} // namespace qh::ui
