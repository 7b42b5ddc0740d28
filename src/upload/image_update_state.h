/*
 * Describes each stage as a struct and joins them in a Variant, so a stage exposes just the data
 * it has. Path and colour are carried from the loaded file through to the end, and the old version
 * joins once the update starts. A rejected file or failed upload is an optional error on an early
 * stage, while a failed update has its own stage. The controller replaces the whole value at each
 * change and does not edit one in place.
 */
#pragma once
// The state of the thumbnail replacement of an existing asset: a picked PNG
// with the background colour taken from it, its upload, and the update of
// the asset version.

#include "core/date_time.h"
#include "entity/variant.h"
#include "model/composable_version.h"

#include <optional>
#include <string>

namespace qh::upload {

// The one kind of picture an asset version takes this way.
enum class ImageUpdateType { thumbnail };

struct ImageUpdateTypeInfo {
    // A plain pointer that owns nothing, so the text must outlive the struct; infoOf passes a
    // string literal, which lasts for the whole program.
    const char* displayName;
    int resX;
    int resY;
};
ImageUpdateTypeInfo infoOf(ImageUpdateType type);
// "512 x 512"
std::string resolutionOf(ImageUpdateType type);
// "ImageUpdateType.thumbnail()"
std::string toString(ImageUpdateType type);

struct ImageUploadError {
    // The kind tells which stage failed, and the controller pairs it with a state: an upload
    // failure returns to the loaded file, an update failure goes to ImageUpdateFailed, and an
    // invalid file leaves the current stage in place.
    enum class Kind { thumbnailUploadFailure, thumbnailUpdateFailure, invalidThumbnailFile };
    Kind kind = Kind::thumbnailUploadFailure;
    std::string message; // empty for invalidThumbnailFile
    core::Instant timestamp{};

    // The factories fill the fields by position, so reordering kind, message and timestamp would
    // break them.
    static ImageUploadError uploadFailure(std::string message, core::Instant at)
    {
        return {Kind::thumbnailUploadFailure, std::move(message), at};
    }
    static ImageUploadError updateFailure(std::string message, core::Instant at)
    {
        return {Kind::thumbnailUpdateFailure, std::move(message), at};
    }
    static ImageUploadError invalidFile(core::Instant at) { return {Kind::invalidThumbnailFile, {}, at}; }
    std::string toString() const;
    bool operator==(const ImageUploadError&) const = default;
};

struct ImageUpdateWaiting {
    std::optional<ImageUploadError> error;
    bool operator==(const ImageUpdateWaiting&) const = default;
};
struct ImageUpdateFileLoaded {
    std::string imageFilePath;
    // Empty when the file replaced an already loaded one, because the controller does not work out
    // a colour in that case.
    std::optional<std::string> backgroundHex;
    std::optional<ImageUploadError> error;
    bool operator==(const ImageUpdateFileLoaded&) const = default;
};
struct ImageUpdateUploading {
    std::string imageFilePath;
    std::optional<std::string> backgroundHex;
    double progress = 0;
    bool operator==(const ImageUpdateUploading&) const = default;
};
// Keeps no slot uid, unlike AssetUpdating; the controller passes that along as an argument
// instead.
struct ImageUpdateUpdating {
    std::string imageFilePath;
    std::optional<std::string> backgroundHex;
    model::ComposableVersion oldComposableVersion;
    bool operator==(const ImageUpdateUpdating&) const = default;
};
struct ImageUpdateUpdated {
    std::string imageFilePath;
    std::optional<std::string> backgroundHex;
    // Still the version from before the update; the new one is not stored in the state.
    model::ComposableVersion oldComposableVersion;
    bool operator==(const ImageUpdateUpdated&) const = default;
};
struct ImageUpdateFailed {
    std::string imageFilePath;
    std::optional<std::string> backgroundHex;
    model::ComposableVersion oldComposableVersion;
    // Required here, whereas the earlier stages have it as an optional.
    ImageUploadError error;
    bool operator==(const ImageUpdateFailed&) const = default;
};

struct ImageUpdateState : entity::Variant<ImageUpdateWaiting, ImageUpdateFileLoaded, ImageUpdateUploading,
                                          ImageUpdateUpdating, ImageUpdateUpdated, ImageUpdateFailed> {
    using Variant::Variant;
    // Starts in waiting without an error, the same value that the controller passes to its base
    // class.
    ImageUpdateState() : Variant(ImageUpdateWaiting{}) {}
    // "ImageUpdateState.<variant>(<fields>)"
    std::string toString() const;
    bool operator==(const ImageUpdateState&) const = default;
};

} // namespace qh::upload
