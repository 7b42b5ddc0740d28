#pragma once
// The holder behind the thumbnail page of an existing asset: takes a PNG,
// works out the asset's background colour from it, uploads it through a slot
// and points the asset version at it with UpdateComposableVersion.
//
// The last file dropped wins: the colour of an earlier drop that arrives
// later is dropped. Closing the page disposes the holder and aborts its
// upload; nothing of it changes a state afterwards.

#include "core/provider.h"
#include "core/state_holder.h"
#include "model/composable_version.h"
#include "upload/image_update_state.h"

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qh::sync {
class UploadAbort;
}

namespace qh::upload {

class ImageUpdateController final : public core::StateHolder<ImageUpdateState> {
    Q_OBJECT
public:
    // How long decoding a picture for its colour may take.
    static constexpr std::chrono::seconds kDecodeLimit{15};

    ImageUpdateController(core::ProviderContainer& container, ImageUpdateType type, QObject* parent = nullptr);
    ~ImageUpdateController() override;

    ImageUpdateType type() const { return m_type; }

    // In waiting (a PNG's colour is worked out asynchronously) and in
    // fileLoaded; any other state throws "unhandled ...".
    void thumbnailDrop(const std::string& path);
    // From fileLoaded: uploads the file and updates the version; fails with
    // the first failure.
    QCoro::Task<void> updateThumbnail(model::ComposableVersion oldComposableVersion);

    static std::string readResponseAsString(const QByteArray& body);

protected:
    void onDispose() override;

private:
    core::Instant now() const;
    QCoro::Task<void> workOutColor(std::string path, std::uint64_t drop);
    QCoro::Task<std::string> uploadThumbnail(std::optional<std::string> backgroundHex, std::string path);
    QCoro::Task<void> updateComposable(std::optional<std::string> backgroundHex, std::string path,
                                       model::ComposableVersion old, std::string slotUid);

    core::ProviderContainer& m_container;
    ImageUpdateType m_type;
    std::uint64_t m_drop = 0;
    std::shared_ptr<sync::UploadAbort> m_abort;
};

// One holder per type, auto-disposed: every opening of the page starts afresh.
extern const core::FamilyProvider<ImageUpdateController, ImageUpdateType> imageUpdateProvider;

} // namespace qh::upload
