/*
 * Declares the creator records as plain values that are read from JSON, compared member by member
 * and written back. A full creator owns its wallet, push tokens, suspension and workspaces by
 * value, so copying it copies them all. Optional members may be missing or null in the JSON; the
 * others must be present, and their initial values serve only objects built without reading.
 */
#pragma once
// Creators: the signed-in creator's full profile with its token wallet, and the
// short reference other records carry as their owner.

#include "core/date_time.h"
#include "model/json_fwd.h"
#include "model/token_type.h"
#include "model/workspace.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qh::model {

struct CreatorBase {
    std::int64_t id = 0;
    std::string uid;
    std::optional<std::string> name;
    std::string username;
    std::optional<std::string> profilePictureDownloadUrl;
    // Read separately from the URL, so either of the two may be present without the other.
    std::optional<core::Instant> profilePictureDownloadExpire;

    static CreatorBase fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
    bool operator==(const CreatorBase&) const = default;
};

struct TokenTypeBalance {
    std::int64_t balance = 0;
    TokenType tokenType = TokenType::unknown;

    static TokenTypeBalance fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
    bool operator==(const TokenTypeBalance&) const = default;
};

struct RenderTokenWalletBalance {
    std::int64_t balance = 0;
    // Equality compares entries position by position, so the same balances in another order make
    // two wallets unequal.
    std::vector<TokenTypeBalance> tokenBalances; // in the order received

    static RenderTokenWalletBalance fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
    bool operator==(const RenderTokenWalletBalance&) const = default;
};

// Being suspended is expressed by the presence of this record in CreatorFull; an empty description
// still counts as present.
struct CreatorSuspension {
    std::string description;

    static CreatorSuspension fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
    bool operator==(const CreatorSuspension&) const = default;
};

// A push-notification token. The token itself never reaches a text form.
struct FCMToken {
    std::string token;
    // Starts at the epoch, but reading never leaves it there for want of a key: a missing time
    // throws.
    core::Instant createdAt{};
    core::Instant updatedAt{};

    static FCMToken fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
    bool operator==(const FCMToken&) const = default;
};

// A new member also needs a row in this record's field table; without one it takes part in
// equality but is neither read, written nor printed.
struct CreatorFull {
    std::int64_t id = 0;
    std::string uid;
    std::optional<std::string> name;
    std::optional<std::string> email;
    std::optional<core::Instant> profilePictureDownloadExpire;
    core::Instant createdAt{};
    core::Instant updatedAt{};
    std::optional<std::string> profilePictureDownloadUrl;
    std::string username;
    std::vector<FCMToken> fcmTokens;
    bool isSupercreator = false;
    RenderTokenWalletBalance renderTokenBalance;
    std::int64_t followerCount = 0;
    std::int64_t followingCount = 0;
    std::optional<std::string> bio;
    // Empty when the key is missing or null.
    std::optional<CreatorSuspension> suspension;
    std::vector<WorkspaceBase> memberWorkspaces;
    std::int64_t sceneCount = 0;
    std::int64_t assetCount = 0;

    static CreatorFull fromJson(const Json& j);
    Json toJson() const;
    // Leaves out the email, the push tokens and the query of the picture URL.
    std::string toString() const;
    bool operator==(const CreatorFull&) const = default;
};

} // namespace qh::model
