#pragma once
// The holder behind the New Asset page: takes the source file and uploads it
// at once, takes the thumbnail and uploads it at once, records name,
// description and background colour, and creates the asset with
// CreateComposable.
//
// Each upload is one run with its own abort. A run that a newer one replaces
// (a new file, a cancel, a reset, the page closed) is aborted and changes
// nothing any more, so the field always shows the file taken last.

#include "core/provider.h"
#include "core/state_holder.h"
#include "upload/asset_upload_dialog_form_state.h"

#include <QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qh::sync {
class UploadAbort;
}

namespace qh::upload {

class AssetUploadDialogController final : public core::StateHolder<AssetUploadDialogFormState> {
    Q_OBJECT
public:
    explicit AssetUploadDialogController(core::ProviderContainer& container, QObject* parent = nullptr);
    ~AssetUploadDialogController() override;

    // Takes a recognised source file, given as assetSrcLoaded (path, type),
    // and starts its upload without waiting for it.
    void updateAssetState(AssetSrcUploadState next);
    // Stops the source upload and clears the source; also the delete action of
    // an uploaded source (nothing is sent to the service).
    void cancelAssetUpload();
    // Uploads the picture as the thumbnail; never fails: a failure ends in
    // fileLoaded with its text.
    QCoro::Task<void> updateThumbnail(std::string path);
    void resetThumbnail();
    void setThumbnailEnabled(bool enabled);
    void updateBackgroundHex(std::optional<std::string> hex);
    void updateName(std::optional<std::string> name);
    void updateDescription(std::optional<std::string> description);
    // Checks the form and creates the asset; throws with the user text.
    QCoro::Task<void> createComposable();
    // Back to a fresh form, keeping the background colour and the switch.
    void resetState();

    static std::string readResponseAsString(const QByteArray& body);

protected:
    void onDispose() override;

private:
    struct Run {
        std::uint64_t id = 0;
        std::shared_ptr<sync::UploadAbort> abort;
    };

    template <typename F>
    void update(F&& change)
    {
        AssetUploadDialogFormState next = state();
        change(next);
        setState(std::move(next));
    }
    // Aborts the running upload of that field and starts a new run.
    static Run replace(Run& current);
    static void stop(Run& current);

    QCoro::Task<void> uploadAssetSrc(std::string path, AssetSrcUploadFileType type, std::uint64_t run);
    QCoro::Task<std::string> uploadImage(std::string path, std::uint64_t run);
    QCoro::Task<void> requestComposable(CreatingComposable request, bool thumbnailEnabled);

    core::ProviderContainer& m_container;
    Run m_src;
    Run m_thumbnail;
};

// Auto-disposed: the New Asset page's views watch it, so a page opened after
// the last one closed starts from a fresh form.
extern const core::Provider<AssetUploadDialogController> assetUploadDialogProvider;

} // namespace qh::upload
