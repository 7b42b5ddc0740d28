/*
 * Splits the flow into one struct per step, joined in a Variant whose alternatives follow the
 * order of the work. Path and file type travel from the loaded step to the end, the slot uid joins
 * when the upload completes, and the old version joins when the update begins. An upload error is
 * an optional extra on the waiting and loaded steps, whereas a failed update is a step of its own.
 */
#pragma once
// The state of the new-source-version flow of an existing asset: waiting for
// a file, uploading it through a slot, creating the version from it.

#include "core/date_time.h"
#include "entity/variant.h"
#include "model/composable_version.h"

#include <optional>
#include <string>

namespace qh::upload {

// Has the same enumerators as AssetSrcUploadFileType but is a separate scoped type, so values of
// the two do not convert into each other without a cast.
enum class AssetUploadFileType { blender, glb, usdz, blendZip };

// "AssetUploadFileType.blender()" and so on.
std::string toString(AssetUploadFileType type);

// The kind by the extension of the path's last segment (from its last dot,
// compared exactly): ".glb", ".blend", ".zip", ".usdz"; none for any other.
std::optional<AssetUploadFileType> assetUploadFileTypeOf(const std::string& path);

struct AssetUploadError {
    enum class Kind { srcUploadFailure, invalidSrcFile };
    Kind kind = Kind::srcUploadFailure;
    std::string message; // empty for invalidSrcFile
    core::Instant timestamp{};

    // The factories fill the aggregate by position, so kind, message and timestamp must keep their
    // declared order. Going through them also keeps the kind and the presence of a message in
    // step.
    static AssetUploadError srcUploadFailure(std::string message, core::Instant at)
    {
        return {Kind::srcUploadFailure, std::move(message), at};
    }
    static AssetUploadError invalidSrcFile(core::Instant at) { return {Kind::invalidSrcFile, {}, at}; }
    std::string toString() const;
    bool operator==(const AssetUploadError&) const = default;
};

struct AssetUpdateError {
    // The one kind, unknown.
    std::string message;
    core::Instant timestamp{};
    std::string toString() const;
    bool operator==(const AssetUpdateError&) const = default;
};

struct AssetUploadUninitialized {
    bool operator==(const AssetUploadUninitialized&) const = default;
};
struct WaitingForSrcFile {
    std::optional<AssetUploadError> error;
    bool operator==(const WaitingForSrcFile&) const = default;
};
// The error sits beside the path, so a failure can be reported while the picked file stays in
// place.
struct SrcFileLoaded {
    std::string srcFilePath;
    AssetUploadFileType srcFileType{};
    std::optional<AssetUploadError> error;
    bool operator==(const SrcFileLoaded&) const = default;
};
// Has no slot uid, unlike the uploading step of the new asset form, where an empty string stands
// for a missing slot.
struct SrcUploading {
    std::string srcFilePath;
    double progress = 0;
    AssetUploadFileType srcFileType{};
    bool operator==(const SrcUploading&) const = default;
};
struct SrcUploadComplete {
    std::string srcUploadSlotUid;
    AssetUploadFileType srcFileType{};
    std::string srcFilePath;
    bool operator==(const SrcUploadComplete&) const = default;
};
struct AssetUpdating {
    std::string srcUploadSlotUid;
    AssetUploadFileType srcFileType{};
    std::string srcFilePath;
    // Held by value, so the state does not depend on the lifetime of the caller's version, and
    // comparing two states compares the versions as well.
    model::ComposableVersion oldComposableVersion;
    bool operator==(const AssetUpdating&) const = default;
};
struct AssetUpdated {
    std::string srcUploadSlotUid;
    AssetUploadFileType srcFileType{};
    std::string srcFilePath;
    model::ComposableVersion oldComposableVersion;
    bool operator==(const AssetUpdated&) const = default;
};
struct AssetUpdateFailed {
    std::string srcUploadSlotUid;
    AssetUploadFileType srcFileType{};
    std::string srcFilePath;
    model::ComposableVersion oldComposableVersion;
    // Not optional: this step cannot be built without an error value. The slot uid and path stay
    // beside it, so the details of the failed attempt remain readable.
    AssetUpdateError error;
    bool operator==(const AssetUpdateFailed&) const = default;
};

struct AssetUploadState : entity::Variant<AssetUploadUninitialized, WaitingForSrcFile, SrcFileLoaded, SrcUploading,
                                          SrcUploadComplete, AssetUpdating, AssetUpdated, AssetUpdateFailed> {
    using Variant::Variant;
    // A fresh state is uninitialized, which is distinct from waiting for a file; moving on to
    // waiting takes an explicit step.
    AssetUploadState() : Variant(AssetUploadUninitialized{}) {}
    // "AssetUploadState.<variant>(<fields>)"
    std::string toString() const;
    bool operator==(const AssetUploadState&) const = default;
};

} // namespace qh::upload
