#pragma once
// The cache's record types: one per table. Each keeps an entity's whole JSON
// text in `data` for the state holders to decode, and copies the few fields the
// cache is searched by into columns of their own.
//
// `fullUpdatedAt` and `fullCacheStoredAt` are the stamps of the last full
// write; they are set by the database on a full write (putFull) and cleared by
// every other write, whatever the record passed in holds. `statusType` of takes
// and renders is derived from `data` on every put, never taken from the caller.

#include "core/date_time.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qh::cache {

using core::Instant;

struct ComposableVersionWrapper {
    std::int64_t id = 0;
    std::string uid;
    std::int64_t contentVersion = 0;
    std::string data;
    Instant createdAt{};
    Instant updatedAt{};
    std::optional<Instant> fullUpdatedAt;
    std::optional<Instant> fullCacheStoredAt;

    bool operator==(const ComposableVersionWrapper&) const = default;
};

struct ComposableWrapper {
    std::int64_t id = 0;
    std::string uid;
    std::string name;
    std::optional<std::string> description;
    Instant createdAt{};
    Instant updatedAt{};
    std::string data;
    std::optional<Instant> fullUpdatedAt;
    std::optional<Instant> fullCacheStoredAt;

    bool operator==(const ComposableWrapper&) const = default;
};

struct RenderWrapper {
    std::int64_t id = 0;
    std::string uid;
    std::int64_t contentVersion = 0;
    std::int64_t takeId = 0;
    std::int64_t composableVersionId = 0;
    std::optional<std::int64_t> thumbnailId;
    Instant createdAt{};
    Instant updatedAt{};
    std::string data;
    std::optional<Instant> fullUpdatedAt;
    std::optional<Instant> fullCacheStoredAt;
    std::string statusType; // derived from data on put

    bool operator==(const RenderWrapper&) const = default;
};

struct TakeWrapper {
    std::int64_t id = 0;
    std::string uid;
    std::int64_t sequenceNumber = 0;
    std::int64_t contentVersion = 0;
    std::int64_t composableId = 0;
    std::int64_t composableVersionId = 0;
    std::optional<std::int64_t> thumbnailRenderId;
    std::optional<std::int64_t> defaultRenderId;
    Instant createdAt{};
    Instant updatedAt{};
    std::string data;
    std::optional<Instant> fullUpdatedAt;
    std::optional<Instant> fullCacheStoredAt;
    std::string statusType; // derived from data on put

    bool operator==(const TakeWrapper&) const = default;
};

struct WorkspaceWrapper {
    std::int64_t id = 0;
    std::string uid;
    std::string name;
    std::int64_t ownerId = 0;
    Instant createdAt{};
    Instant updatedAt{};
    std::string data;
    std::optional<Instant> fullUpdatedAt;
    std::optional<Instant> fullCacheStoredAt;

    bool operator==(const WorkspaceWrapper&) const = default;
};

// Declared with the database and kept in its layout; nothing reads or writes it.
struct CreatorWrapper {
    std::int64_t id = 0;
    std::string uid;
    std::optional<std::string> name;
    std::string username;
    Instant createdAt{};
    Instant updatedAt{};
    std::string data;
    std::optional<Instant> fullUpdatedAt;
    std::optional<Instant> fullCacheStoredAt;

    bool operator==(const CreatorWrapper&) const = default;
};

// The signed-in creator's full profile, found at sign-in by the
// authentication user id it was loaded for.
struct CreatorFullWrapper {
    std::int64_t id = 0;
    std::string uid;
    std::optional<std::string> name;
    std::string username;
    Instant createdAt{};
    Instant updatedAt{};
    std::string data;
    std::string firebaseUid;
    std::optional<Instant> fullUpdatedAt;
    std::optional<Instant> fullCacheStoredAt;

    bool operator==(const CreatorFullWrapper&) const = default;
};

} // namespace qh::cache
