#pragma once
// The renderer settings a render is ordered with; the render-token estimate
// picks its multipliers by them.

#include <string>
#include <string_view>
#include <type_traits>

namespace qh::model {

enum class RendererResolutionKey {
    renderResolution720,
    renderResolution1080,
    renderResolution4k,
    renderResolution2k,
    unknown, // written as "UnknownRendererResolution"
};

// The multi-layer EXR format keeps the name the service's clients know it by.
enum class RendererFrameFileFormat {
    png,
    openExr,
    openExrMultiplayer,
    unknown, // written as "UnknownRenderBatchFrameFormatType"
};

RendererResolutionKey rendererResolutionKeyFromString(std::string_view text);
std::string_view rendererResolutionKeyToString(RendererResolutionKey key);
RendererFrameFileFormat rendererFrameFileFormatFromString(std::string_view text);
std::string_view rendererFrameFileFormatToString(RendererFrameFileFormat format);

RendererResolutionKey fromWire(std::string_view text, std::type_identity<RendererResolutionKey>);
std::string_view toWire(RendererResolutionKey key);
std::string toString(RendererResolutionKey key); // "RendererResolutionKey.unknown()"
RendererFrameFileFormat fromWire(std::string_view text, std::type_identity<RendererFrameFileFormat>);
std::string_view toWire(RendererFrameFileFormat format);
std::string toString(RendererFrameFileFormat format);

} // namespace qh::model
