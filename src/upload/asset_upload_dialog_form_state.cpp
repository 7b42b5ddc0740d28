/*
 * Turns the states of the new-asset form into text and decides whether the form is ready to be
 * submitted. Each state is written as its type's name, the case and the case's fields in brackets,
 * with field from text_form producing most of the field texts; the form's own toString nests the
 * texts of the states it holds. canCreate reads the same form state and changes nothing.
 */
#include "upload/asset_upload_dialog_form_state.h"

#include "upload/text_form.h"

#include <regex>

namespace qh::upload {

using text_form::field;

std::string toString(AssetSrcUploadFileType type)
{
    switch (type) {
    case AssetSrcUploadFileType::blender:
        return "AssetSrcUploadFileType.blender()";
    case AssetSrcUploadFileType::glb:
        return "AssetSrcUploadFileType.glb()";
    case AssetSrcUploadFileType::usdz:
        return "AssetSrcUploadFileType.usdz()";
    case AssetSrcUploadFileType::blendZip:
        return "AssetSrcUploadFileType.blendZip()";
    }
    // Reached only for a value outside the four enumerators, such as one cast from an integer;
    // without it the function would end with no return value, which is undefined behaviour.
    return "AssetSrcUploadFileType.blender()";
}

namespace {
// Needed because the toString members hide the free toString: inside them an unqualified
// toString(t) would find the member, which takes no argument, and not compile.
std::string typeText(AssetSrcUploadFileType t)
{
    return toString(t);
}
} // namespace

std::string AssetSrcUploadError::toString() const
{
    return "AssetSrcUploadError.srcUploadFailure(" + field("message", message) + ", " + field("timestamp", timestamp)
           + ")";
}

std::string AssetSrcUploadState::toString() const
{
    const std::string p = "AssetSrcUploadState.";
    return when(
        [&](const WaitingForAssetSrcFile& s) { return p + "waitingForAssetSrcFile(" + field("error", s.error) + ")"; },
        [&](const AssetSrcLoaded& s) {
            // The name srcFileType is written out because typeText gives only the value: a glb
            // file reads srcFileType: AssetSrcUploadFileType.glb().
            return p + "assetSrcLoaded(" + field("srcFilePath", s.srcFilePath)
                   + ", srcFileType: " + typeText(s.srcFileType) + ", " + field("error", s.error) + ")";
        },
        [&](const AssetSrcUploading& s) {
            return p + "assetSrcUploading(" + field("srcUploadSlotUid", s.srcUploadSlotUid) + ", "
                   + field("srcFilePath", s.srcFilePath) + ", srcFileType: " + typeText(s.srcFileType) + ", "
                   + field("error", s.error) + ", " + field("progress", s.progress) + ")";
        },
        [&](const AssetSrcUploadComplete& s) {
            return p + "assetSrcUploadComplete(" + field("srcUploadSlotUid", s.srcUploadSlotUid) + ", "
                   + field("srcFilePath", s.srcFilePath) + ", srcFileType: " + typeText(s.srcFileType) + ", "
                   + field("error", s.error) + ")";
        });
}

// A fileLoaded text with an error is what a failed updateThumbnail leaves behind. The loading case
// before the upload has no fields, so no path shows there yet.
std::string ImageUploadState::toString() const
{
    const std::string p = "ImageUploadState.";
    return when([&](const ImageWaiting&) { return p + "waiting()"; },
                [&](const ImageLoading&) { return p + "loading()"; },
                [&](const ImageFileLoaded& s) {
                    return p + "fileLoaded(" + field("thumbnailFilePath", s.thumbnailFilePath) + ", "
                           + field("error", s.error) + ", " + field("errorTimestamp", s.errorTimestamp) + ")";
                },
                [&](const ImageUploading& s) {
                    return p + "uploading(" + field("thumbnailFilePath", s.thumbnailFilePath) + ", "
                           + field("progress", s.progress) + ")";
                },
                [&](const ImageUploadComplete& s) {
                    return p + "uploadComplete(" + field("thumbnailFilePath", s.thumbnailFilePath) + ", "
                           + field("uploadSlotUid", s.uploadSlotUid) + ")";
                });
}

std::string CreatingComposableError::toString() const
{
    return "CreatingComposableError.assetCreationFailed(" + field("message", message) + ", "
           + field("timestamp", timestamp) + ")";
}

// A createdComposable text doesn't by itself mean success: requestComposable uses the same case
// for a failed creation, where composableUid is empty and error is set.
std::string ComposableCreationState::toString() const
{
    const std::string p = "ComposableCreationState.";
    return when([&](const WaitingForComposableCreation&) { return p + "waitingForComposableCreation()"; },
                [&](const CreatingComposable& s) {
                    return p + "creatingComposable(" + field("srcUploadSlotUid", s.srcUploadSlotUid) + ", "
                           + field("thumbnailUploadSlotUid", s.thumbnailUploadSlotUid) + ", " + field("name", s.name)
                           + ", " + field("description", s.description) + ", " + field("backgroundHex", s.backgroundHex)
                           + ", " + field("bannerUploadSlotUid", s.bannerUploadSlotUid) + ", " + field("tags", s.tags)
                           + ", srcFileType: " + typeText(s.srcFileType) + ", " + field("error", s.error) + ")";
                },
                [&](const CreatedComposable& s) {
                    return p + "createdComposable(" + field("srcUploadSlotUid", s.srcUploadSlotUid)
                           + ", srcFileType: " + typeText(s.srcFileType) + ", "
                           + field("thumbnailUploadSlotUid", s.thumbnailUploadSlotUid) + ", " + field("name", s.name)
                           + ", " + field("description", s.description) + ", " + field("backgroundHex", s.backgroundHex)
                           + ", " + field("bannerUploadSlotUid", s.bannerUploadSlotUid) + ", "
                           + field("composableUid", s.composableUid) + ", " + field("error", s.error) + ")";
                });
}

// An upload that is still running or has failed counts as missing, since createComposable takes
// the slot uids from the two complete states only.
bool AssetUploadDialogFormState::canCreate() const
{
    if (thumbnailEnabled && !thumbnailUploadState.is<ImageUploadComplete>()) {
        return false;
    }
    if (!assetSrcUploadState.is<AssetSrcUploadComplete>()) {
        return false;
    }
    // name is optional: unset and empty are both refused, while a single space passes.
    if (!name || name->empty()) {
        return false;
    }
    // With the switch off neither picture nor colour is sent, so a missing or half-typed colour
    // doesn't hold the form back.
    if (!thumbnailEnabled) {
        return true;
    }
    // Exactly six hex digits: #a1B2c3 passes, #abc and a1B2c3 don't. regex_match has to cover the
    // whole string, and testing backgroundHex first keeps an unset colour from being dereferenced.
    static const std::regex sixDigits("^#([A-Fa-f0-9]{6})$");
    return backgroundHex && std::regex_match(*backgroundHex, sixDigits);
}

std::string AssetUploadDialogFormState::toString() const
{
    return "AssetUploadDialogFormState(" + field("name", name) + ", " + field("description", description) + ", "
           + field("backgroundHex", backgroundHex) + ", " + field("tags", tags) + ", "
           + field("licenseType", licenseType) + ", " + field("published", published) + ", "
           + field("thumbnailEnabled", thumbnailEnabled) + ", " + field("thumbnailUploadState", thumbnailUploadState)
           + ", " + field("bannerUploadState", bannerUploadState) + ", "
           + field("assetSrcUploadState", assetSrcUploadState) + ", "
           + field("composableCreationState", composableCreationState) + ")";
}

} // namespace qh::upload
