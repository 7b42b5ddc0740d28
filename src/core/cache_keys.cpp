/*
 * Derives an image's cache key from its URL by cutting out the part from a marker to the query.
 * The marker is process-wide state behind a mutex, and getCacheUrl works on a copy of it. Changing
 * the marker changes the keys of later calls, so it has to be set before keys are made.
 */
#include "core/cache_keys.h"

#include <algorithm>
#include <mutex>

namespace qh::core {

namespace {

struct MarkerSetting {
    std::mutex mutex;
    std::string value{CacheKeys::kDefaultCdnMarker};
};

MarkerSetting& markerSetting()
{
    static MarkerSetting setting;
    return setting;
}

} // namespace

void CacheKeys::setCdnMarker(std::string marker)
{
    auto& setting = markerSetting();
    const std::lock_guard lock(setting.mutex);
    setting.value = std::move(marker);
}

std::string CacheKeys::cdnMarker()
{
    auto& setting = markerSetting();
    const std::lock_guard lock(setting.mutex);
    return setting.value;
}

std::string CacheKeys::getCacheUrl(std::string_view url, const std::optional<std::string>& suffix)
{
    // Without a '?' find gives npos, the largest value, so min picks the end of the URL.
    const auto queryStart = std::min(url.find('?'), url.size());
    const std::string marker = cdnMarker();
    auto start = marker.empty() ? std::string_view::npos : url.find(marker);
    // A marker that only occurs inside the query would leave no key; the query
    // never counts.
    if (start == std::string_view::npos || start >= queryStart) {
        start = 0;
    }
    std::string key(url.substr(start, queryStart - start));
    std::replace(key.begin(), key.end(), '/', '_');
    if (suffix) {
        key += '_';
        key += *suffix;
    }
    return key;
}

} // namespace qh::core
