#pragma once
// The page that uploads a new 3D model for an existing asset and so makes a
// new version of it. It feeds files to the app-wide source-version flow,
// starts the version one second after the upload completes and closes one
// second after the version exists; its opener prepares and resets the flow.

#include "core/provider.h"
#include "model/composable_version.h"
#include "upload/asset_upload_controller.h"

#include <QWidget>

#include <cstdint>

class QLabel;
class QPushButton;
class QProgressBar;

namespace qh::ui {
class AnimatedProgressIndicator;
}

namespace qh::ui::assets {

class FileDropZone;
class HeightBox;

class AssetUploadSrcUploadDialogPage : public QWidget {
    Q_OBJECT
public:
    AssetUploadSrcUploadDialogPage(core::ProviderContainer& container, std::int64_t composableId,
                                   model::ComposableVersion version, QWidget* parent = nullptr);
    ~AssetUploadSrcUploadDialogPage() override;

    FileDropZone* dropZone() const { return m_zone; }

private:
    void build();
    void render(const upload::AssetUploadState& s);
    void react(const upload::AssetUploadState& s);
    void takeDrop(const QString& path);
    QCoro::Task<void> pick();
    void closeDialog();

    core::ProviderContainer& m_container;
    std::int64_t m_composableId;
    model::ComposableVersion m_version;
    core::Watch<upload::AssetUploadController> m_flow;

    FileDropZone* m_zone = nullptr;
    HeightBox* m_zoneBox = nullptr;
    QWidget* m_waiting = nullptr;
    QLabel* m_waitingIcon = nullptr;
    QWidget* m_loaded = nullptr;
    QLabel* m_fileName = nullptr;
    HeightBox* m_statusBox = nullptr;
    QLabel* m_statusTitle = nullptr;
    QLabel* m_statusIcon = nullptr;
    AnimatedProgressIndicator* m_progress = nullptr;
    QProgressBar* m_busy = nullptr;
    QPushButton* m_retry = nullptr;
    QLabel* m_statusText = nullptr;
};

} // namespace qh::ui::assets
