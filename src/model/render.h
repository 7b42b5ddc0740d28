#pragma once
// A cloud render of a take placed in a scene version, the settings it was
// ordered with, and the short row of it that feeds and jobs carry.

#include "core/date_time.h"
#include "model/json_fwd.h"
#include "model/record_hash.h"
#include "model/render_artifact.h"
#include "model/render_status.h"
#include "model/render_type.h"
#include "model/renderer_settings.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qh::model {

struct RendererSettings {
    RendererResolutionKey renderResolution = RendererResolutionKey::renderResolution720;
    RendererFrameFileFormat renderFrameFileFormat = RendererFrameFileFormat::png;

    static RendererSettings fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
    bool operator==(const RendererSettings&) const = default;
};

struct Render {
    std::int64_t id = 0;
    std::string uid;
    std::int64_t contentVersion = 0;
    RenderType renderType;
    RenderStatus status;
    core::Instant createdAt{};
    core::Instant updatedAt{};
    std::int64_t takeId = 0;
    std::vector<RenderArtifact> artifacts;
    std::optional<std::int64_t> thumbnailId;
    std::string sceneName;
    RendererSettings rendererSettings;
    double flowConsumed = 0.0;
    std::int64_t composableVersionContentVersion = 0;
    std::int64_t takeSequenceNumber = 0;
    std::optional<std::string> takeName;
    std::int64_t composableVersionId = 0;
    double aspectRatioAsFraction = 0.0;

    static Render fromJson(const Json& j);
    // Read again after a live update merged `diff` into the object that
    // `previous` was read from: fromJson(merged), reading only the fields
    // whose keys the diff names.
    static Render fromMerged(const Json& merged, const Json& diff, Render previous);
    Json toJson() const;
    std::string toString() const;
    bool operator==(const Render&) const = default;

    // The HLS stream of a video render (its first `hlsHq` artifact).
    const RenderArtifact* streamArtifact() const;
    // The full optimised image of a still render (first `beautyPassOptimized`).
    const RenderArtifact* imageViewArtifact() const;
    // The 1K preview of a still render (first `beautyPass1K`).
    const RenderArtifact* stillPreviewArtifact() const;
};

struct RenderPeek {
    std::int64_t id = 0;
    std::string uid;
    core::Instant createdAt{};
    core::Instant updatedAt{};
    std::optional<std::string> thumbnailDownloadUrl; // signed; never printed
    double aspectRatioAsFraction = 0.0;
    std::string renderTypeKey; // "VideoRenderType" ..., as the row gives it
    std::optional<std::int64_t> renderDurationSeconds;
    RenderStatus status;
    std::int64_t ownerId = 0;

    static RenderPeek fromJson(const Json& j);
    // A row of the GraphQL "RenderPeek" fragment; its status by "__typename".
    static RenderPeek fromGql(const Json& row);
    Json toJson() const;
    std::string toString() const;
    bool operator==(const RenderPeek&) const = default;
};

} // namespace qh::model

QH_MODEL_TEXT_HASH(RendererSettings)
QH_MODEL_TEXT_HASH(Render)
QH_MODEL_TEXT_HASH(RenderPeek)
