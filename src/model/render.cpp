/*
 * Ties the render records to their JSON keys and picks the artifact that suits a render's type.
 * The field tables pair each key with a member, and the three artifact getters share one search
 * that runs only when the render type fits. A GraphQL row is first reshaped so that
 * RenderPeek::fromJson can read it, then gets its status from a separate reader.
 */
#include "model/render.h"

#include "model/json_fields_p.h"

namespace qh::model {
namespace detail {

template<>
struct RecordInfo<RendererSettings> {
    static constexpr std::string_view name = "RendererSettings";
    static constexpr auto fields =
        std::make_tuple(field("render_resolution", &RendererSettings::renderResolution),
                        field("render_frame_file_format", &RendererSettings::renderFrameFileFormat));
};

template<>
struct RecordInfo<Render> {
    using T = Render;
    static constexpr std::string_view name = "Render";
    static constexpr auto fields = std::make_tuple(
        field("id", &T::id), field("uid", &T::uid), field("content_version", &T::contentVersion),
        field("render_type", &T::renderType), field("status", &T::status), field("created_at", &T::createdAt),
        field("updated_at", &T::updatedAt), field("take_id", &T::takeId), field("artifacts", &T::artifacts),
        field("thumbnail_id", &T::thumbnailId), field("scene_name", &T::sceneName),
        field("renderer_settings", &T::rendererSettings), field("flow_consumed", &T::flowConsumed),
        field("composable_version_content_version", &T::composableVersionContentVersion),
        field("take_sequence_number", &T::takeSequenceNumber), field("take_name", &T::takeName),
        field("composable_version_id", &T::composableVersionId),
        field("aspect_ratio_as_fraction", &T::aspectRatioAsFraction));
};

template<>
struct RecordInfo<RenderPeek> {
    using T = RenderPeek;
    static constexpr std::string_view name = "RenderPeek";
    // The thumbnail URL is left out of the text, and so out of the hash, yet the defaulted ==
    // still compares it. Two peeks that differ only there share a hash but are unequal, which hash
    // sets allow.
    static constexpr auto fields = std::make_tuple(
        field("id", &T::id), field("uid", &T::uid), field("created_at", &T::createdAt),
        field("updated_at", &T::updatedAt), field("thumbnail_download_url", &T::thumbnailDownloadUrl, kUrl | kNoText),
        field("aspect_ratio_as_fraction", &T::aspectRatioAsFraction), field("render_type_key", &T::renderTypeKey),
        field("render_duration_seconds", &T::renderDurationSeconds), field("status", &T::status),
        field("owner_id", &T::ownerId));
};

} // namespace detail

QH_MODEL_RECORD_JSON(RendererSettings)
QH_MODEL_RECORD_JSON(Render)
QH_MODEL_RECORD_MERGED(Render)
QH_MODEL_RECORD_JSON(RenderPeek)

namespace {

// Returns the first match in list order, or null. The pointer leads into the caller's vector, so
// it must not be used after that vector is destroyed or reallocated.
template<class Kind>
const RenderArtifact* firstOfKind(const std::vector<RenderArtifact>& artifacts)
{
    for (const auto& artifact : artifacts) {
        if (artifact.artifactType.is<Kind>()) {
            return &artifact;
        }
    }
    return nullptr;
}

} // namespace

const RenderArtifact* Render::streamArtifact() const
{
    return renderType.is<RenderTypeVideo>() ? firstOfKind<RenderArtifactTypeHlsHq>(artifacts) : nullptr;
}

// There is no fallback between the image kinds: a still that has only a beautyPass1K artifact
// gives null here, while stillPreviewArtifact finds it.
const RenderArtifact* Render::imageViewArtifact() const
{
    return renderType.is<RenderTypeStill>() ? firstOfKind<RenderArtifactTypeBeautyPassOptimized>(artifacts) : nullptr;
}

const RenderArtifact* Render::stillPreviewArtifact() const
{
    return renderType.is<RenderTypeStill>() ? firstOfKind<RenderArtifactTypeBeautyPass1K>(artifacts) : nullptr;
}

RenderPeek RenderPeek::fromGql(const Json& row)
{
    // Tested before the erase below, which would throw nlohmann's own type_error on a non-object
    // instead of this TypeError.
    if (!row.is_object()) {
        throw core::TypeError("RenderPeek: expected object");
    }
    // The fragment carries the row's own keys; only the status differs in form.
    Json plain = row;
    // An empty object takes the place of the GraphQL status, so that fromJson finds the key
    // without meeting the other form. What it reads from it is overwritten below.
    plain.erase("status");
    plain["status"] = Json::object();
    RenderPeek peek = fromJson(plain);
    // Looked up in the untouched row, since the copy now holds only the placeholder. An absent
    // status is passed on as a null Json.
    const auto it = row.find("status");
    peek.status = RenderStatus::fromGql(it != row.end() ? *it : Json());
    return peek;
}

} // namespace qh::model
