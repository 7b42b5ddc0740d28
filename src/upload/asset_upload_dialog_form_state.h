/*
 * Holds a form as plain data: the text fields sit beside separate step-by-step states for the
 * source file, the two pictures and the creation request. Each step is a struct with just the data
 * known at that step, and a Variant wraps the steps so that one is current at a time. Slot uids
 * gained by the uploads reappear as fields of the creation steps, which is how the parts meet.
 * Changing anything means building a new step value and putting it in place of the old one.
 */
#pragma once
// Everything the New Asset page collects: the source file's upload, the
// optional thumbnail's upload, name, description and background colour, and
// the creation request. One immutable value with value equality; failures
// carry the time they were recorded, so a repeated failure is a new value.

#include "core/date_time.h"
#include "entity/variant.h"
#include "model/composable_status.h"

#include <optional>
#include <string>
#include <vector>

namespace qh::upload {

// The first enumerator is what the value-initialised srcFileType{} members below start as, so a
// step built without a type reads as blender. Putting another enumerator first would change that
// default.
enum class AssetSrcUploadFileType { blender, glb, usdz, blendZip };

// "AssetSrcUploadFileType.blender()" and so on.
std::string toString(AssetSrcUploadFileType type);

// Equality covers the timestamp too. Two errors built from the same message alone both keep the
// default timestamp and compare equal, so a writer has to set the time for a repeat to show as a
// change.
struct AssetSrcUploadError {
    // The one kind, srcUploadFailure.
    std::string message;
    core::Instant timestamp{};
    std::string toString() const;
    bool operator==(const AssetSrcUploadError&) const = default;
};

struct WaitingForAssetSrcFile {
    std::optional<AssetSrcUploadError> error;
    bool operator==(const WaitingForAssetSrcFile&) const = default;
};
// Path and type are stored side by side and nothing here derives one from the other, so they have
// to be replaced together when another file is picked.
struct AssetSrcLoaded {
    std::string srcFilePath;
    AssetSrcUploadFileType srcFileType{};
    std::optional<AssetSrcUploadError> error;
    bool operator==(const AssetSrcLoaded&) const = default;
};
struct AssetSrcUploading {
    std::string srcUploadSlotUid; // empty until the slot exists
    std::string srcFilePath;
    AssetSrcUploadFileType srcFileType{};
    std::optional<AssetSrcUploadError> error;
    // Takes part in equality, so a step from 0.25 to 0.5 makes a different state even though all
    // the other fields stay the same.
    double progress = 0;
    bool operator==(const AssetSrcUploading&) const = default;
};
struct AssetSrcUploadComplete {
    std::string srcUploadSlotUid;
    std::string srcFilePath;
    AssetSrcUploadFileType srcFileType{};
    std::optional<AssetSrcUploadError> error;
    bool operator==(const AssetSrcUploadComplete&) const = default;
};

struct AssetSrcUploadState
    : entity::Variant<WaitingForAssetSrcFile, AssetSrcLoaded, AssetSrcUploading, AssetSrcUploadComplete> {
    using Variant::Variant;
    // Inheriting constructors does not bring in a default one, so the starting step is named here.
    AssetSrcUploadState() : Variant(WaitingForAssetSrcFile{}) {}
    std::string toString() const;
    bool operator==(const AssetSrcUploadState&) const = default;
};

struct ImageWaiting {
    bool operator==(const ImageWaiting&) const = default;
};
struct ImageLoading {
    bool operator==(const ImageLoading&) const = default;
};
struct ImageFileLoaded {
    std::string thumbnailFilePath;
    // Text and time are two separate optionals here, not one error struct as for the source file.
    // Set and clear them together; the type does not tie them to each other.
    std::optional<std::string> error;
    std::optional<core::Instant> errorTimestamp;
    bool operator==(const ImageFileLoaded&) const = default;
};
struct ImageUploading {
    std::string thumbnailFilePath;
    double progress = 0;
    bool operator==(const ImageUploading&) const = default;
};
// The slot uid first appears at this step; the earlier picture steps have no field for it.
struct ImageUploadComplete {
    std::string thumbnailFilePath;
    std::string uploadSlotUid;
    bool operator==(const ImageUploadComplete&) const = default;
};

struct ImageUploadState
    : entity::Variant<ImageWaiting, ImageLoading, ImageFileLoaded, ImageUploading, ImageUploadComplete> {
    using Variant::Variant;
    ImageUploadState() : Variant(ImageWaiting{}) {}
    std::string toString() const;
    bool operator==(const ImageUploadState&) const = default;
};

struct CreatingComposableError {
    // The one kind, assetCreationFailed.
    std::string message;
    core::Instant timestamp{};
    std::string toString() const;
    bool operator==(const CreatingComposableError&) const = default;
};

struct WaitingForComposableCreation {
    bool operator==(const WaitingForComposableCreation&) const = default;
};
// A copy of the form's values as they stood when the request was made. The strings are owned here,
// so editing the form's name afterwards leaves the request's name as it was.
struct CreatingComposable {
    std::string srcUploadSlotUid;
    std::optional<std::string> thumbnailUploadSlotUid;
    std::string name;
    std::string description;
    std::optional<std::string> backgroundHex;
    std::optional<std::string> bannerUploadSlotUid;
    std::optional<std::vector<std::string>> tags;
    AssetSrcUploadFileType srcFileType{};
    std::optional<CreatingComposableError> error;
    bool operator==(const CreatingComposable&) const = default;
};
// Serves both outcomes, so reaching this step does not by itself mean that the asset exists: look
// at which of the last two optionals is set. The tags of the request are not carried over.
struct CreatedComposable {
    std::string srcUploadSlotUid;
    AssetSrcUploadFileType srcFileType{};
    std::optional<std::string> thumbnailUploadSlotUid;
    std::string name;
    std::string description;
    std::optional<std::string> backgroundHex;
    std::optional<std::string> bannerUploadSlotUid;
    std::optional<std::string> composableUid;     // set after success
    std::optional<CreatingComposableError> error; // set after failure
    bool operator==(const CreatedComposable&) const = default;
};

struct ComposableCreationState : entity::Variant<WaitingForComposableCreation, CreatingComposable, CreatedComposable> {
    using Variant::Variant;
    ComposableCreationState() : Variant(WaitingForComposableCreation{}) {}
    std::string toString() const;
    bool operator==(const ComposableCreationState&) const = default;
};

struct AssetUploadDialogFormState {
    // An empty optional and an empty string are different values: a name of nullopt is unequal to
    // a name of "".
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> backgroundHex;
    std::optional<std::vector<std::string>> tags;
    std::optional<model::ComposableLicense> licenseType;
    bool published = false;
    // Independent of thumbnailUploadState: the flag can be false while a finished upload is still
    // held there, so readers have to look at both.
    bool thumbnailEnabled = false;
    ImageUploadState thumbnailUploadState = ImageWaiting{};
    ImageUploadState bannerUploadState = ImageWaiting{};
    AssetSrcUploadState assetSrcUploadState = WaitingForAssetSrcFile{};
    ComposableCreationState composableCreationState = WaitingForComposableCreation{};

    // Whether the page enables "Create Asset".
    bool canCreate() const;

    std::string toString() const;
    bool operator==(const AssetUploadDialogFormState&) const = default;
};

} // namespace qh::upload
