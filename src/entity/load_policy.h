#pragma once
// How an entity holder loads and refreshes its entity: the behaviour a view
// asks for, where the held value came from, and the rules the holders share.

#include "core/date_time.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qh::entity {

using core::Instant;
using namespace std::chrono_literals;

// Where the GraphQL feed page that produced a row came from. Only `cache`
// matters to the policy: a row from the GraphQL client's own cache may be old.
enum class FeedDataSource { network, cache, optimistic, none };

inline constexpr std::chrono::seconds kMinUpdatedAtDifference = 5s;
inline constexpr std::chrono::seconds kMaxCacheAge = 120s;

struct CacheFirstNetworkFallback {
    FeedDataSource feedDataSource = FeedDataSource::network;
    std::optional<Instant> peekUpdatedAt;
    std::chrono::microseconds minUpdatedAtDifference = kMinUpdatedAtDifference;
    std::chrono::microseconds maxCacheAge = kMaxCacheAge;
    bool skipCacheSet = false;
    bool operator==(const CacheFirstNetworkFallback&) const = default;
};

struct Websockets {
    bool alwaysRefresh = false;
    FeedDataSource feedDataSource = FeedDataSource::network;
    std::optional<Instant> peekUpdatedAt;
    bool skipCacheSet = false;
    std::chrono::microseconds minUpdatedAtDifference = kMinUpdatedAtDifference;
    bool operator==(const Websockets&) const = default;
};

struct NetworkFirstWebsocketEager {
    FeedDataSource feedDataSource = FeedDataSource::network;
    std::optional<Instant> peekUpdatedAt;
    bool skipCacheSet = false;
    std::chrono::microseconds minUpdatedAtDifference = kMinUpdatedAtDifference;
    std::chrono::microseconds minTimeSinceLoad{};
    std::chrono::microseconds maxCacheAge = kMaxCacheAge;
    bool operator==(const NetworkFirstWebsocketEager&) const = default;
};

using LoadBehaviour = std::variant<CacheFirstNetworkFallback, Websockets, NetworkFirstWebsocketEager>;

FeedDataSource feedDataSourceOf(const LoadBehaviour& behaviour);
std::optional<Instant> peekUpdatedAtOf(const LoadBehaviour& behaviour);
bool skipCacheSetOf(const LoadBehaviour& behaviour);
std::chrono::microseconds minUpdatedAtDifferenceOf(const LoadBehaviour& behaviour);
// The variant's name as the log lines print it: "cacheFirstNetworkFallback" ...
std::string_view behaviourTypeName(const LoadBehaviour& behaviour);

namespace load_source {
struct Network {
    bool operator==(const Network&) const = default;
};
struct Cache {
    // fullCacheStoredAt of the record the value was read from.
    std::optional<Instant> cacheStoredAt;
    bool operator==(const Cache&) const = default;
};
struct WebsocketDeltaUpdate {
    bool operator==(const WebsocketDeltaUpdate&) const = default;
};
struct WebsocketFullUpdate {
    bool operator==(const WebsocketFullUpdate&) const = default;
};
} // namespace load_source

using LoadSource = std::variant<load_source::Network, load_source::Cache, load_source::WebsocketDeltaUpdate,
                                load_source::WebsocketFullUpdate>;

// "LoadSource.network()", "LoadSource.cache(cacheStoredAt: <date-time>)" ...
std::string toString(const LoadSource& source);

// What a fetch decision asks for.
enum class FetchKind { none, rest, channel };

// The shared fetch table; the version holder departs from it in one cell
// (a cache-first refresh while not synced goes over the channel).
struct FetchTable {
    FetchKind noUsableCache;
    FetchKind refreshNotSynced;
    FetchKind refreshSynced;
};
FetchTable sharedFetchTable(const LoadBehaviour& behaviour);

// An entity updated at most `difference` before now is too fresh to refresh;
// one whose update time lies after now counts as fresh too.
bool isTooFresh(Instant updatedAt, Instant now, std::chrono::microseconds difference = kMinUpdatedAtDifference);

// The eager rule's staleness: a delta-updated value, or one read from a record
// stored without a stamp or longer than `maxCacheAge` ago.
bool isStaleSource(const LoadSource& source, Instant now, std::chrono::microseconds maxCacheAge = kMaxCacheAge);

// A duration as log lines print it: hours, minutes, seconds and microseconds,
// "0:00:12.500000" (a negative one with a leading "-").
std::string durationText(std::chrono::microseconds d);
// Whole seconds of a duration, as the eager log line prints them.
std::int64_t wholeSeconds(std::chrono::microseconds d);

} // namespace qh::entity
