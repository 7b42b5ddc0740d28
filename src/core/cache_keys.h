#pragma once
// Stable keys of images that the service serves from its CDN under signed URLs.

#include <optional>
#include <string>
#include <string_view>

namespace qh::core {

struct CacheKeys {
    // The CDN's domain followed by "/", as it occurs in every signed download URL.
    static constexpr std::string_view kDefaultCdnMarker = "cloudfront.net/";

    // The key of an image: the URL from the CDN marker (included) up to its query
    // (excluded), every "/" replaced by "_", then "_" and the suffix when one is
    // given. A renewed signature keeps the key. A URL without the marker is keyed
    // by the whole URL up to its query, under the same replacement.
    static std::string getCacheUrl(std::string_view url, const std::optional<std::string>& suffix = std::nullopt);

    // The marker is a setting: the app sets it once at start-up from its
    // configuration. Safe to call from any thread.
    static void setCdnMarker(std::string marker);
    static std::string cdnMarker();
};

} // namespace qh::core
