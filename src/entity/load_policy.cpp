/*
 * Answers questions about a load behaviour or a load source by visiting the variant, and does the
 * time arithmetic that decides whether data is too fresh or stale. The functions keep no state and
 * take the current time as an argument. The visitors that list cases by type have no catch-all, so
 * a new case stops the build until it is handled.
 */
#include "entity/load_policy.h"

#include "core/date_time.h"
#include "entity/variant.h"

#include <cstdio>
#include <cstdlib>

namespace qh::entity {

FeedDataSource feedDataSourceOf(const LoadBehaviour& behaviour)
{
    // The generic lambda needs a feedDataSource of the same type in every behaviour; the three
    // getters below work the same way for their own fields.
    return std::visit([](const auto& b) { return b.feedDataSource; }, behaviour);
}

std::optional<Instant> peekUpdatedAtOf(const LoadBehaviour& behaviour)
{
    return std::visit([](const auto& b) { return b.peekUpdatedAt; }, behaviour);
}

bool skipCacheSetOf(const LoadBehaviour& behaviour)
{
    return std::visit([](const auto& b) { return b.skipCacheSet; }, behaviour);
}

std::chrono::microseconds minUpdatedAtDifferenceOf(const LoadBehaviour& behaviour)
{
    return std::visit([](const auto& b) { return b.minUpdatedAtDifference; }, behaviour);
}

std::string_view behaviourTypeName(const LoadBehaviour& behaviour)
{
    return std::visit(
        Overloaded{
            [](const CacheFirstNetworkFallback&) { return std::string_view("cacheFirstNetworkFallback"); },
            [](const Websockets&) { return std::string_view("websockets"); },
            [](const NetworkFirstWebsocketEager&) { return std::string_view("networkFirstWebsocketEager"); },
        },
        behaviour);
}

std::string toString(const LoadSource& source)
{
    return std::visit(
        Overloaded{
            [](const load_source::Network&) { return std::string("LoadSource.network()"); },
            [](const load_source::Cache& c) {
                return "LoadSource.cache(cacheStoredAt: "
                       + (c.cacheStoredAt ? core::DateTimeHelpers::toIso8601(*c.cacheStoredAt) : std::string("null"))
                       + ")";
            },
            [](const load_source::WebsocketDeltaUpdate&) { return std::string("LoadSource.websocketDeltaUpdate()"); },
            [](const load_source::WebsocketFullUpdate&) { return std::string("LoadSource.websocketFullUpdate()"); },
        },
        source);
}

FetchTable sharedFetchTable(const LoadBehaviour& behaviour)
{
    return std::visit(Overloaded{
                          [](const CacheFirstNetworkFallback&) {
                              return FetchTable{FetchKind::rest, FetchKind::rest, FetchKind::none};
                          },
                          [](const Websockets&) {
                              return FetchTable{FetchKind::channel, FetchKind::channel, FetchKind::channel};
                          },
                          [](const NetworkFirstWebsocketEager&) {
                              return FetchTable{FetchKind::rest, FetchKind::rest, FetchKind::rest};
                          },
                      },
                      behaviour);
}

bool isTooFresh(Instant updatedAt, Instant now, std::chrono::microseconds difference)
{
    // The bound is inclusive: with a difference of 5 s, an update exactly 5 s old is still too
    // fresh, and so is one dated after now.
    return now - updatedAt <= difference;
}

bool isStaleSource(const LoadSource& source, Instant now, std::chrono::microseconds maxCacheAge)
{
    if (std::holds_alternative<load_source::WebsocketDeltaUpdate>(source)) {
        return true;
    }
    if (const auto* cache = std::get_if<load_source::Cache>(&source)) {
        // A cache entry with no stored time counts as stale; one exactly maxCacheAge old does not.
        return !cache->cacheStoredAt || now - *cache->cacheStoredAt > maxCacheAge;
    }
    // Network and full websocket answers end here, as would a source type added later.
    return false;
}

std::string durationText(std::chrono::microseconds d)
{
    const bool negative = d.count() < 0;
    // The sign is set aside so the remainders are taken from a magnitude. For -61500000: micros
    // 500000, seconds 61 % 60 = 1, minutes 1, hours 0, giving -0:01:01.500000.
    const auto total = static_cast<unsigned long long>(std::llabs(d.count()));
    const auto micros = total % 1000000ULL;
    const auto seconds = (total / 1000000ULL) % 60ULL;
    const auto minutes = (total / 60000000ULL) % 60ULL;
    // Hours are not wrapped into days, so 25 hours print as 25:00:00.000000.
    const auto hours = total / 3600000000ULL;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%llu:%02llu:%02llu.%06llu", negative ? "-" : "", hours, minutes, seconds, micros);
    return buf;
}

std::int64_t wholeSeconds(std::chrono::microseconds d)
{
    // The cast truncates toward zero: 1999999 gives 1 and -1999999 gives -1.
    return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

} // namespace qh::entity
