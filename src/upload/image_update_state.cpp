/*
 * Supplies the fixed facts about the picture kind and renders the flow's states and errors as
 * text. The state's toString chooses a handler by the current step and joins the fields in a
 * hand-written order. Nothing here changes a state.
 */
#include "upload/image_update_state.h"

#include "upload/text_form.h"

namespace qh::upload {

using text_form::field;

// The parameter is unnamed because the answer does not depend on it. A second enumerator would
// silently get the thumbnail's name and size until this function tells them apart.
ImageUpdateTypeInfo infoOf(ImageUpdateType)
{
    return {"thumbnail", 512, 512};
}

std::string resolutionOf(ImageUpdateType type)
{
    const ImageUpdateTypeInfo info = infoOf(type);
    return std::to_string(info.resX) + " x " + std::to_string(info.resY);
}

std::string toString(ImageUpdateType)
{
    return "ImageUpdateType.thumbnail()";
}

std::string ImageUploadError::toString() const
{
    switch (kind) {
    case Kind::thumbnailUploadFailure:
        return "ImageUploadError.thumbnailUploadFailure(" + field("message", message) + ", "
               + field("timestamp", timestamp) + ")";
    case Kind::thumbnailUpdateFailure:
        return "ImageUploadError.thumbnailUpdateFailure(" + field("message", message) + ", "
               + field("timestamp", timestamp) + ")";
    // Leaves the switch for the return below, which thus serves this kind and any value outside
    // the enumerators. The message is left out because invalidFile leaves it empty.
    case Kind::invalidThumbnailFile:
        break;
    }
    return "ImageUploadError.invalidThumbnailFile(" + field("timestamp", timestamp) + ")";
}

std::string ImageUpdateState::toString() const
{
    const std::string p = "ImageUpdateState.";
    // Updating, updated and failed have these fields in common but no base class; the generic
    // lambda keeps their texts alike, and the failed step adds its error after them.
    auto three = [](const auto& s) {
        return field("imageFilePath", s.imageFilePath) + ", " + field("backgroundHex", s.backgroundHex) + ", "
               + field("oldComposableVersion", s.oldComposableVersion);
    };
    return when([&](const ImageUpdateWaiting& s) { return p + "waiting(" + field("error", s.error) + ")"; },
                [&](const ImageUpdateFileLoaded& s) {
                    return p + "fileLoaded(" + field("imageFilePath", s.imageFilePath) + ", "
                           + field("backgroundHex", s.backgroundHex) + ", " + field("error", s.error) + ")";
                },
                [&](const ImageUpdateUploading& s) {
                    return p + "uploading(" + field("imageFilePath", s.imageFilePath) + ", "
                           + field("backgroundHex", s.backgroundHex) + ", " + field("progress", s.progress) + ")";
                },
                [&](const ImageUpdateUpdating& s) { return p + "updating(" + three(s) + ")"; },
                [&](const ImageUpdateUpdated& s) { return p + "updated(" + three(s) + ")"; },
                [&](const ImageUpdateFailed& s) {
                    return p + "updateFailed(" + three(s) + ", " + field("error", s.error) + ")";
                });
}

} // namespace qh::upload
