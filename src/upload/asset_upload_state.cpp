/*
 * Classifies a source file by its name and renders the states and errors of the flow as text. The
 * state's toString picks one handler by the current step and assembles the text from field calls,
 * with nested errors rendered through the same helper. The texts are written out by hand, so a
 * field added to a struct stays out of them until it is added here too.
 */
#include "upload/asset_upload_state.h"

#include "upload/text_form.h"

namespace qh::upload {

using text_form::field;

std::string toString(AssetUploadFileType type)
{
    switch (type) {
    case AssetUploadFileType::blender:
        return "AssetUploadFileType.blender()";
    case AssetUploadFileType::glb:
        return "AssetUploadFileType.glb()";
    case AssetUploadFileType::usdz:
        return "AssetUploadFileType.usdz()";
    case AssetUploadFileType::blendZip:
        return "AssetUploadFileType.blendZip()";
    }
    // The switch has no default, which lets a compiler warn about an enumerator without a case.
    // This return covers a value outside the listed ones and gives it the blender text.
    return "AssetUploadFileType.blender()";
}

std::optional<AssetUploadFileType> assetUploadFileTypeOf(const std::string& path)
{
    // Both separators count, and the directories are cut off before a dot is looked for. In
    // "/a.glb/model" the name is "model", which has no dot, so the folder's ".glb" does not decide
    // the kind.
    const std::size_t slash = path.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
        return std::nullopt;
    }
    // The dot stays in the extension: "car.v2.glb" has its last dot at index 6 and gives ".glb". A
    // name ending in a dot gives just "." and matches nothing, while a file called ".glb" does
    // count as glb.
    const std::string extension = name.substr(dot);
    if (extension == ".glb") {
        return AssetUploadFileType::glb;
    }
    if (extension == ".blend") {
        return AssetUploadFileType::blender;
    }
    // Decided by the name alone; whether the archive holds a blend file is not looked at here.
    if (extension == ".zip") {
        return AssetUploadFileType::blendZip;
    }
    if (extension == ".usdz") {
        return AssetUploadFileType::usdz;
    }
    return std::nullopt;
}

std::string AssetUploadError::toString() const
{
    if (kind == Kind::invalidSrcFile) {
        return "AssetUploadError.invalidSrcFile(" + field("timestamp", timestamp) + ")";
    }
    return "AssetUploadError.srcUploadFailure(" + field("message", message) + ", " + field("timestamp", timestamp)
           + ")";
}

std::string AssetUpdateError::toString() const
{
    return "AssetUpdateError.unknown(" + field("message", message) + ", " + field("timestamp", timestamp) + ")";
}

std::string AssetUploadState::toString() const
{
    const std::string p = "AssetUploadState.";
    // The three update steps share these four fields but no base class, so a generic lambda serves
    // them all.
    auto four = [](const auto& s) {
        // The upload:: prefix is needed: inside a member function a plain toString finds the
        // member of that name first and stops there, hiding the overload for the file type.
        return field("srcUploadSlotUid", s.srcUploadSlotUid) + ", srcFileType: " + upload::toString(s.srcFileType)
               + ", " + field("srcFilePath", s.srcFilePath) + ", "
               + field("oldComposableVersion", s.oldComposableVersion);
    };
    return when([&](const AssetUploadUninitialized&) { return p + "uninitialized()"; },
                [&](const WaitingForSrcFile& s) { return p + "waitingForSrcFile(" + field("error", s.error) + ")"; },
                [&](const SrcFileLoaded& s) {
                    return p + "srcFileLoaded(" + field("srcFilePath", s.srcFilePath)
                           + ", srcFileType: " + upload::toString(s.srcFileType) + ", " + field("error", s.error) + ")";
                },
                [&](const SrcUploading& s) {
                    return p + "uploading(" + field("srcFilePath", s.srcFilePath) + ", " + field("progress", s.progress)
                           + ", srcFileType: " + upload::toString(s.srcFileType) + ")";
                },
                [&](const SrcUploadComplete& s) {
                    return p + "srcUploadComplete(" + field("srcUploadSlotUid", s.srcUploadSlotUid) + ", srcFileType: "
                           + upload::toString(s.srcFileType) + ", " + field("srcFilePath", s.srcFilePath) + ")";
                },
                [&](const AssetUpdating& s) { return p + "updating(" + four(s) + ")"; },
                [&](const AssetUpdated& s) { return p + "updated(" + four(s) + ")"; },
                [&](const AssetUpdateFailed& s) {
                    return p + "updateFailed(" + four(s) + ", " + field("error", s.error) + ")";
                });
}

} // namespace qh::upload
