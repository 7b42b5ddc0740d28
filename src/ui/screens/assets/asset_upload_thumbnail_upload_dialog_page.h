#pragma once
// The page that replaces an existing asset's thumbnail: it feeds the picture
// to its own flow (created with the page, gone with it), starts the update as
// soon as a picture is taken and closes one second after the update.

#include "core/provider.h"
#include "model/composable_version.h"
#include "upload/image_update_controller.h"

#include <QWidget>

class QLabel;

namespace qh::ui::assets {

class FileDropZone;
class PictureBox;

class AssetUploadThumbnailUploadDialogPage : public QWidget {
    Q_OBJECT
public:
    AssetUploadThumbnailUploadDialogPage(core::ProviderContainer& container, model::ComposableVersion version,
                                         upload::ImageUpdateType type, QWidget* parent = nullptr);
    ~AssetUploadThumbnailUploadDialogPage() override;

    FileDropZone* dropZone() const { return m_zone; }
    upload::ImageUpdateController* flow() const { return m_flow.get(); }

private:
    void build();
    void render(const upload::ImageUpdateState& s);
    void react(const upload::ImageUpdateState& s);
    void takeFile(const QString& path);
    QCoro::Task<void> pick();

    core::ProviderContainer& m_container;
    model::ComposableVersion m_version;
    upload::ImageUpdateType m_type;
    QString m_name;        // the type's display name, capitalised
    QString m_displayName; // as it stands
    core::Watch<upload::ImageUpdateController> m_flow;

    FileDropZone* m_zone = nullptr;
    QLabel* m_waitingLabel = nullptr;
    PictureBox* m_picture = nullptr;
    QLabel* m_statusText = nullptr;
};

} // namespace qh::ui::assets
