#pragma once
// The "Scene Files" tab of a Blender scene's detail: the scene file, the HDR
// light capture and the environment scan in the composable's local scene
// folder, each with buttons that open it or its folder with the system's
// default application.
//
// The folder is found by the composable's uid, and found again whenever the
// shown version's state changes (a download, an extraction, an update), so
// the cards come alive after an extraction without leaving the tab.

#include "core/provider.h"
#include "core/state_holder.h"
#include "sync/holders/composable_version_state_controller.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace qh::ui {

// The answer of one look-up of a composable's scene folder.
struct BlendFolderLookup {
    bool loading = true;
    bool failed = false;
    bool exists = false;
    std::optional<std::filesystem::path> folder;
    bool operator==(const BlendFolderLookup&) const = default;
};

class BlendFolderExists final : public core::StateHolder<BlendFolderLookup> {
    Q_OBJECT
public:
    // Starts the look-up at once.
    BlendFolderExists(core::ProviderContainer& container, std::string composableUid);

private:
    QCoro::Task<void> lookUp(core::ProviderContainer& container, std::string composableUid);
};

// Keyed by (composable uid, version id, 0 for none). Each state change of that
// version replaces the member, which looks the folder up again.
extern const core::FamilyProvider<BlendFolderExists, std::pair<std::string, std::int64_t>> blendFolderExistsProvider;

class SceneFileCard final : public QWidget {
    Q_OBJECT
public:
    // No file: drawn at half opacity, its buttons ignore input.
    SceneFileCard(core::ProviderContainer& container, const QString& title, const QString& description,
                  const std::optional<QString>& warning, const std::optional<std::filesystem::path>& file,
                  QWidget* parent = nullptr);

    QString title() const;
    bool isActive() const { return m_file.has_value(); }
    QPushButton* openButton() const { return m_open; }
    QPushButton* openFolderButton() const { return m_openFolder; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    core::ProviderContainer& m_container;
    std::optional<std::filesystem::path> m_file;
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

    std::vector<SceneFileCard*> cards() const;

private:
    void rebuild();

    core::ProviderContainer& m_container;
    std::string m_uid;
    std::int64_t m_versionId;
    core::Watch<sync::ComposableVersionStateController> m_version;
    core::Watch<BlendFolderExists> m_lookup;
    // The last folder found, kept while a look-up runs again.
    std::optional<std::filesystem::path> m_folder;
    bool m_exists = false;
    QVBoxLayout* m_column;
    std::vector<QPointer<SceneFileCard>> m_cards;
};

} // namespace qh::ui
