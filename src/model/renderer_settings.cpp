/*
 * Holds the text tables for the resolution and frame format enums and forwards the public
 * conversions to shared templates that search them. Both the named functions and the fromWire and
 * toWire overloads end at the same table, so they agree on every value.
 */
#include "model/renderer_settings.h"

#include "model/json_fields_p.h"

namespace qh::model {
namespace detail {
template<>
struct EnumInfo<RendererResolutionKey> {
    static constexpr std::string_view name = "RendererResolutionKey";
    // An unlisted resolution text becomes this value, which keeps no copy of the text, so writing
    // it back does not restore the original.
    static constexpr RendererResolutionKey fallback = RendererResolutionKey::unknown;
    // The order is that of the enum, where 4k comes before 2k. Enumerator values therefore do not
    // rise with the resolution, and comparing them with < does not compare sizes.
    static constexpr std::array<EnumCase<RendererResolutionKey>, 5> cases{{
        {RendererResolutionKey::renderResolution720, "renderResolution720", "RenderResolution720"},
        {RendererResolutionKey::renderResolution1080, "renderResolution1080", "RenderResolution1080"},
        {RendererResolutionKey::renderResolution4k, "renderResolution4k", "RenderResolution4k"},
        {RendererResolutionKey::renderResolution2k, "renderResolution2k", "RenderResolution2k"},
        {RendererResolutionKey::unknown, "unknown", "UnknownRendererResolution"},
    }};
};
template<>
struct EnumInfo<RendererFrameFileFormat> {
    static constexpr std::string_view name = "RendererFrameFileFormat";
    static constexpr RendererFrameFileFormat fallback = RendererFrameFileFormat::unknown;
    static constexpr std::array<EnumCase<RendererFrameFileFormat>, 4> cases{{
        {RendererFrameFileFormat::png, "png", "PngRenderBatchFrameFormatType"},
        {RendererFrameFileFormat::openExr, "openExr", "OpenExrRenderBatchFrameFormatType"},
        {RendererFrameFileFormat::openExrMultiplayer, "openExrMultiplayer",
         "OpenExrMultilayerRenderBatchFrameFormatType"},
        {RendererFrameFileFormat::unknown, "unknown", "UnknownRenderBatchFrameFormatType"},
    }};
};
} // namespace detail

RendererResolutionKey rendererResolutionKeyFromString(std::string_view text)
{
    return detail::enumFromWire<RendererResolutionKey>(text);
}
std::string_view rendererResolutionKeyToString(RendererResolutionKey key) { return detail::enumToWire(key); }
RendererFrameFileFormat rendererFrameFileFormatFromString(std::string_view text)
{
    return detail::enumFromWire<RendererFrameFileFormat>(text);
}
std::string_view rendererFrameFileFormatToString(RendererFrameFileFormat format)
{
    return detail::enumToWire(format);
}

// Chosen through the type_identity argument by generic code that handles many enums under one
// function name.
RendererResolutionKey fromWire(std::string_view text, std::type_identity<RendererResolutionKey>)
{
    return rendererResolutionKeyFromString(text);
}
std::string_view toWire(RendererResolutionKey key) { return detail::enumToWire(key); }
// Differs from rendererResolutionKeyToString: for renderResolution4k that one gives
// "RenderResolution4k", this one "RendererResolutionKey.renderResolution4k()".
std::string toString(RendererResolutionKey key) { return detail::enumText(key); }
RendererFrameFileFormat fromWire(std::string_view text, std::type_identity<RendererFrameFileFormat>)
{
    return rendererFrameFileFormatFromString(text);
}
std::string_view toWire(RendererFrameFileFormat format) { return detail::enumToWire(format); }
std::string toString(RendererFrameFileFormat format) { return detail::enumText(format); }

} // namespace qh::model
