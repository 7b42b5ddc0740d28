#pragma once
// The New Asset page: a full page over the main window on which the user
// picks the model file (uploaded at once), types name and description,
// optionally adds a PNG thumbnail (uploaded at once; it gives the asset its
// background colour) and creates the asset. It closes with the result
// "created" after a creation, or with no result on "Cancel".
//
// The page watches assetUploadDialogProvider: closing the page lets the form
// go, which aborts its running uploads.

#include "core/provider.h"
#include "upload/asset_upload_dialog_controller.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <cstdint>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QStackedWidget;

namespace qh::ui {
class AccentButton;
class AnimatedProgressIndicator;
} // namespace qh::ui

namespace qh::ui::assets {

class FileDropZone;
class HeightBox;
class PictureBox;

class AssetUploadNewAssetPage : public QWidget {
    Q_OBJECT
public:
    AssetUploadNewAssetPage(core::ProviderContainer& container, QWidget* parent = nullptr);
    ~AssetUploadNewAssetPage() override;

    // Shows a new page over the whole of `context`'s window.
    static AssetUploadNewAssetPage* push(QWidget* context, core::ProviderContainer& container);

    upload::AssetUploadDialogController* form() const { return m_form.get(); }
    // Takes a source file as a drop or the picker gives it: one file of a
    // known kind; anything else is only logged.
    void loadAssetSrc(const QString& path);
    // Works out the picture's colour and uploads it as the thumbnail.
    void takeThumbnail(const QString& path);
    // Removes the page; `result` is "created" after a creation.
    void close(const QVariant& result = {});
    // Removes the page without a word to its opener, which has nothing left
    // to do with it: its account signed out or the app may no longer run.
    // The form goes with the page, draft and uploaded files with it.
    void dismiss();

Q_SIGNALS:
    void closed(const QVariant& result);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void leave();
    void build();
    QWidget* buildSourceColumn();
    QWidget* buildDetailSection();
    QWidget* buildThumbnailSection();
    QWidget* buildFooter();
    void render();
    QCoro::Task<void> pickSource();
    QCoro::Task<void> pickThumbnail();
    QCoro::Task<void> workOutThumbnail(QString path, std::uint64_t pick);
    QCoro::Task<void> create();

    core::ProviderContainer& m_container;
    core::Watch<upload::AssetUploadDialogController> m_form;
    std::uint64_t m_thumbnailPick = 0;
    bool m_closed = false;

    FileDropZone* m_sourceZone = nullptr;
    QStackedWidget* m_sourceContent = nullptr;
    QLabel* m_assetLabel = nullptr;
    QLabel* m_sourceIcon = nullptr;
    QLabel* m_sourceName = nullptr;
    HeightBox* m_statusGap = nullptr;
    HeightBox* m_statusBox = nullptr;
    QLabel* m_statusTitle = nullptr;
    QLabel* m_statusCheck = nullptr;
    AnimatedProgressIndicator* m_progress = nullptr;
    HeightBox* m_errorBox = nullptr;
    QLabel* m_errorText = nullptr;
    QLabel* m_hint = nullptr;
    QLineEdit* m_name = nullptr;
    QPlainTextEdit* m_description = nullptr;
    QCheckBox* m_switch = nullptr;
    QWidget* m_thumbnailZoneColumn = nullptr;
    FileDropZone* m_thumbnailZone = nullptr;
    QLabel* m_thumbnailLabel = nullptr;
    PictureBox* m_thumbnailPicture = nullptr;
    QStackedWidget* m_thumbnailRow = nullptr;
    QLabel* m_thumbnailRowText = nullptr;
    QLabel* m_thumbnailError = nullptr;
    AccentButton* m_create = nullptr;
    QWidget* m_spinner = nullptr;
};

} // namespace qh::ui::assets
