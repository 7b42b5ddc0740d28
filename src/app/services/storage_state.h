/*
 * Describes how far the measuring or clearing of one storage has come, as a variant with one
 * struct per stage. Only the loaded stage carries a size and only the error stage a text, and two
 * states are equal when both stage and value match.
 */
#pragma once
// The state of one storage row of the settings tab.

#include <string>
#include <variant>

namespace qh::app {

struct StorageUninitialized {
    friend bool operator==(const StorageUninitialized&, const StorageUninitialized&) = default;
};
struct StorageLoading {
    friend bool operator==(const StorageLoading&, const StorageLoading&) = default;
};
struct StorageLoaded {
    double size = 0.0; // megabytes of 2^20 units, unrounded
    friend bool operator==(const StorageLoaded&, const StorageLoaded&) = default;
};
struct StorageClearing {
    friend bool operator==(const StorageClearing&, const StorageClearing&) = default;
};
struct StorageError {
    std::string error;
    friend bool operator==(const StorageError&, const StorageError&) = default;
};

using StorageState = std::variant<StorageUninitialized, StorageLoading, StorageLoaded, StorageClearing, StorageError>;

// Stands for every measuring failure; the text of the exception goes to the log alone.
inline constexpr const char* kStorageSizeError = "Error getting storage sizes";

// "StorageState.loaded(size: 1.5)"
std::string toString(const StorageState& state);

} // namespace qh::app
