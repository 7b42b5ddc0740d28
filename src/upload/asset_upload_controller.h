#pragma once
// The app-wide holder of the new-source-version flow: takes a dropped or
// picked file, uploads it through a slot and asks the composables service for
// a new version of the asset built from it, which goes into the local cache.
//
// Each flow (from initiateForSrcUpdate to resetAssetUpload) and each upload
// in it is one run; work of a run that has been replaced is aborted where it
// can be and changes no state, so a late upload never reaches a flow started
// later, possibly for another asset.

#include "core/provider.h"
#include "core/state_holder.h"
#include "model/composable_version.h"
#include "upload/asset_upload_state.h"

#include <QCoroTask>

#include <cstdint>
#include <memory>
#include <string>

namespace qh::sync {
class UploadAbort;
}

namespace qh::upload {

class AssetUploadController final : public core::StateHolder<AssetUploadState> {
    Q_OBJECT
public:
    explicit AssetUploadController(core::ProviderContainer& container, QObject* parent = nullptr);
    ~AssetUploadController() override;

    void initiateForSrcUpdate();
    void resetAssetUpload();
    // Only in waitingForSrcFile; a known kind starts its upload without
    // waiting for it, any other file is refused as invalid.
    void srcDoneDrop(const std::string& path);
    // From srcUploadComplete, or updateFailed as a retry; returns at once.
    void updateComposable(std::int64_t composableId, model::ComposableVersion oldComposableVersion);

    static std::string readResponseAsString(const QByteArray& body);

protected:
    void onDispose() override;

private:
    void newRun();
    bool current(std::uint64_t run) const { return mounted() && m_run == run; }
    void setIfCurrent(std::uint64_t run, AssetUploadState next);
    core::Instant now() const;

    QCoro::Task<void> uploadSrc(std::string path, AssetUploadFileType type, std::uint64_t run);
    QCoro::Task<void> requestVersion(std::int64_t composableId, model::ComposableVersion old, std::string path,
                                     AssetUploadFileType type, std::string slotUid, std::uint64_t run);

    core::ProviderContainer& m_container;
    std::uint64_t m_run = 0;
    std::shared_ptr<sync::UploadAbort> m_abort;
};

// Kept alive: one flow for the whole app.
extern const core::Provider<AssetUploadController> assetUploadProvider;

} // namespace qh::upload
