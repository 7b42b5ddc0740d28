/*
 * Models a token movement as a record with two creators, an amount, a time and a kind. The kind is
 * a union whose mint, transfer and burn alternatives each carry a reason from a separate enum, so
 * a burn cannot hold a mint reason. Conversion functions turn the enums, the union and the whole
 * record into JSON or printed text and back from JSON.
 */
#pragma once
// One movement of render tokens between creators, with its kind and reason.

#include "core/date_time.h"
#include "model/creator_full.h"
#include "model/json_fwd.h"
#include "model/tagged_union.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace qh::model {

// In each of these enums unknown stands for a reason that is not listed, and it is the starting
// value in the kinds below. Code that switches on a reason has to expect it.
enum class MintReason { flowAllocation, superCreator, unknown };
enum class TransferReason { failureRefund, superCreator, unknown };
enum class BurnReason { rendering, superCreator, unknown };

MintReason mintReasonFromString(std::string_view text);
std::string_view mintReasonToString(MintReason reason);
TransferReason transferReasonFromString(std::string_view text);
std::string_view transferReasonToString(TransferReason reason);
BurnReason burnReasonFromString(std::string_view text);
std::string_view burnReasonToString(BurnReason reason);

// The type_identity argument carries no data; it tells this overload from the ones for the other
// two enums, which differ otherwise only in return type.
MintReason fromWire(std::string_view text, std::type_identity<MintReason>);
std::string_view toWire(MintReason reason);
std::string toString(MintReason reason);
TransferReason fromWire(std::string_view text, std::type_identity<TransferReason>);
std::string_view toWire(TransferReason reason);
std::string toString(TransferReason reason);
BurnReason fromWire(std::string_view text, std::type_identity<BurnReason>);
std::string_view toWire(BurnReason reason);
std::string toString(BurnReason reason);

struct MintTokenTransactionType {
    MintReason mintReason = MintReason::unknown;
    bool operator==(const MintTokenTransactionType&) const = default;
};
struct TransferTokenTransactionType {
    TransferReason transferReason = TransferReason::unknown;
    bool operator==(const TransferTokenTransactionType&) const = default;
};
struct BurnTokenTransactionType {
    BurnReason burnReason = BurnReason::unknown;
    bool operator==(const BurnTokenTransactionType&) const = default;
};
// Has no reason, since the fields of an unlisted kind have no known meaning here.
struct UnknownRenderTokenTransactionType {
    bool operator==(const UnknownRenderTokenTransactionType&) const = default;
};

// Keyed by "__typename".
struct RenderTokenTransactionType
    : TaggedUnion<RenderTokenTransactionType, MintTokenTransactionType, TransferTokenTransactionType,
                  BurnTokenTransactionType, UnknownRenderTokenTransactionType> {
    using TaggedUnion::TaggedUnion;
    // caseIndex follows the order of the template arguments above, from 0 for mint to 3 for
    // unknown.
    static std::string_view defaultWire(std::size_t caseIndex);
    static RenderTokenTransactionType fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
};

struct RenderTokenTransaction {
    std::string uid;
    // A whole number that starts at 0; who gives and who receives is told by the two creator
    // members.
    std::int64_t amount = 0;
    RenderTokenTransactionType transactionType;
    core::Instant createdAt{};
    CreatorBase fromCreator;
    CreatorBase toCreator;

    static RenderTokenTransaction fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
    // Compares every member, including both creators, so two copies of one transaction differ if a
    // creator's data changed between them. Compare uid to test for the same transaction.
    bool operator==(const RenderTokenTransaction&) const = default;
};

} // namespace qh::model
