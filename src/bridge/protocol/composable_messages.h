/*
 * Holds the plain value records of this family, with no behaviour beyond conversion and
 * comparison. The requests have a fromJson because they arrive from the add-on; the results and
 * responses have only the writing side. ComposableInfoResult is used twice, as the optional answer
 * to an info request and as the content of a pushed notice.
 */
#pragma once
// The composable family of the bridge: the scene's state summary (asked for
// and pushed) and the add-on's report that the user saved the scene.

#include "core/json.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qh::bridge::protocol {

struct ComposableInfoRequest {
    std::string composableUid;
    std::string composableVersionUid;

    static ComposableInfoRequest fromJson(const core::Json& json);
    core::Json toJson() const;
    std::string toString() const;
    bool operator==(const ComposableInfoRequest&) const = default;
};

struct ComposableSaveRequest {
    std::string composableUid;
    std::string blendFilePath;

    static ComposableSaveRequest fromJson(const core::Json& json);
    core::Json toJson() const;
    std::string toString() const;
    bool operator==(const ComposableSaveRequest&) const = default;
};

struct ComposableInfoResult {
    std::string composableName;
    std::int64_t backendContentVersion = 0;
    std::string updatedAt; // ISO 8601 in UTC, as DateTimeHelpers::toIso8601 writes it
    bool updating = false;
    std::string updateMessage;
    // Part of the summary itself, and apart from ComposableInfoResponse::errorMessage, which sits
    // one level up and can be set without any summary.
    std::optional<std::string> errorMessage;

    core::Json toJson() const;
    std::string toString() const;
    bool operator==(const ComposableInfoResult&) const = default;
};

struct ComposableInfoResponse {
    // The type does not tie the two members together: either, both or neither may be set.
    std::optional<ComposableInfoResult> infoResult;
    std::optional<std::string> errorMessage;

    core::Json toJson() const;
    std::string toString() const;
    bool operator==(const ComposableInfoResponse&) const = default;
};

struct ComposableSaveResponse {
    bool success = false;
    std::optional<std::string> errorMessage;

    // Encodes as {"success": true}, because the unset message leaves no key behind. refused()
    // carries the same fixed message every time.
    static ComposableSaveResponse accepted() { return {true, std::nullopt}; }
    static ComposableSaveResponse refused() { return {false, "An error occured while saving the scene"}; }

    core::Json toJson() const;
    std::string toString() const;
    bool operator==(const ComposableSaveResponse&) const = default;
};

struct ComposableVersionUpdatedNotifier {
    ComposableInfoResult infoResult;

    core::Json toJson() const;
    std::string toString() const;
    bool operator==(const ComposableVersionUpdatedNotifier&) const = default;
};

} // namespace qh::bridge::protocol
