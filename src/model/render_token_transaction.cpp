/*
 * Describes token movements to the shared JSON templates and forwards the public functions to
 * them. A transaction is a record that holds one kind, and the mint, transfer and burn kinds each
 * hold a reason from their own enum. Reading therefore goes from readRecord for the transaction
 * through the union, chosen by "__typename", down to the reason's text, and writing takes the same
 * tables the other way. The specializations have to come before the functions that instantiate the
 * templates.
 */
#include "model/render_token_transaction.h"

#include "model/json_fields_p.h"

namespace qh::model {
namespace detail {

template<>
struct EnumInfo<MintReason> {
    static constexpr std::string_view name = "MintReason";
    // The enum has no room for the text it was read from, so an unlisted reason is written back as
    // "MintReasonUnknown" and its original text is lost.
    static constexpr MintReason fallback = MintReason::unknown;
    static constexpr std::array<EnumCase<MintReason>, 3> cases{{
        {MintReason::flowAllocation, "flowAllocation", "MintReasonFlowAllocation"},
        {MintReason::superCreator, "superCreator", "MintReasonSuperCreator"},
        {MintReason::unknown, "unknown", "MintReasonUnknown"},
    }};
};
template<>
struct EnumInfo<TransferReason> {
    static constexpr std::string_view name = "TransferReason";
    static constexpr TransferReason fallback = TransferReason::unknown;
    // superCreator occurs in all three reason enums, but its wire text carries the enum's own
    // prefix, so "MintReasonSuperCreator" is not a listed transfer reason.
    static constexpr std::array<EnumCase<TransferReason>, 3> cases{{
        {TransferReason::failureRefund, "failureRefund", "TransferReasonFailureRefund"},
        {TransferReason::superCreator, "superCreator", "TransferReasonSuperCreator"},
        {TransferReason::unknown, "unknown", "TransferReasonUnknown"},
    }};
};
template<>
struct EnumInfo<BurnReason> {
    static constexpr std::string_view name = "BurnReason";
    static constexpr BurnReason fallback = BurnReason::unknown;
    // The printed name and the wire text differ: BurnReason::rendering is "rendering" in the first
    // and "BurnReasonRendering" in the second. Changing the second alters the exchanged JSON,
    // changing the first only the printed form.
    static constexpr std::array<EnumCase<BurnReason>, 3> cases{{
        {BurnReason::rendering, "rendering", "BurnReasonRendering"},
        {BurnReason::superCreator, "superCreator", "BurnReasonSuperCreator"},
        {BurnReason::unknown, "unknown", "BurnReasonUnknown"},
    }};
};

// The three kinds use separate keys, "mint_reason", "transfer_reason" and "burn_reason", so a
// reason is looked up only under the key of the kind already chosen.
template<>
struct RecordInfo<MintTokenTransactionType> {
    static constexpr auto fields = std::make_tuple(field("mint_reason", &MintTokenTransactionType::mintReason));
};
template<>
struct RecordInfo<TransferTokenTransactionType> {
    static constexpr auto fields =
        std::make_tuple(field("transfer_reason", &TransferTokenTransactionType::transferReason));
};
template<>
struct RecordInfo<BurnTokenTransactionType> {
    static constexpr auto fields = std::make_tuple(field("burn_reason", &BurnTokenTransactionType::burnReason));
};

template<>
struct UnionInfo<RenderTokenTransactionType> {
    static constexpr std::string_view name = "RenderTokenTransactionType";
    static constexpr std::string_view key = "__typename";
    // The position of the unknown row. Inserting a fourth real kind before it means raising this
    // to 4 and the array size to 5, and adding the alternative at the same place in the union.
    static constexpr std::size_t fallback = 3;
    // Rows follow the order of the union's alternatives: 0 is mint, 1 transfer, 2 burn and 3
    // unknown. The unknown kind has no fields and so has no RecordInfo.
    static constexpr std::array<CaseName, 4> cases{{
        {"mint", "MintTokenTransactionType"},
        {"transfer", "TransferTokenTransactionType"},
        {"burn", "BurnTokenTransactionType"},
        {"unknown", "unknown"},
    }};
};

// This record is read, written and printed on its own by the functions at the end, and so it has a
// name here, which the kinds above do without.
template<>
struct RecordInfo<RenderTokenTransaction> {
    static constexpr std::string_view name = "RenderTokenTransaction";
    static constexpr auto fields = std::make_tuple(
        field("uid", &RenderTokenTransaction::uid), field("amount", &RenderTokenTransaction::amount),
        field("transaction_type", &RenderTokenTransaction::transactionType),
        field("created_at", &RenderTokenTransaction::createdAt),
        field("from_creator", &RenderTokenTransaction::fromCreator),
        field("to_creator", &RenderTokenTransaction::toCreator));
};

} // namespace detail

// These named functions and the fromWire and toWire overloads go through the same table, so a
// reason gives the same text by either route.
MintReason mintReasonFromString(std::string_view text) { return detail::enumFromWire<MintReason>(text); }
std::string_view mintReasonToString(MintReason reason) { return detail::enumToWire(reason); }
TransferReason transferReasonFromString(std::string_view text) { return detail::enumFromWire<TransferReason>(text); }
std::string_view transferReasonToString(TransferReason reason) { return detail::enumToWire(reason); }
BurnReason burnReasonFromString(std::string_view text) { return detail::enumFromWire<BurnReason>(text); }
std::string_view burnReasonToString(BurnReason reason) { return detail::enumToWire(reason); }

// The unused second argument exists for overload resolution: generic code passes type_identity of
// the wanted enum and reaches the right reader for it.
MintReason fromWire(std::string_view text, std::type_identity<MintReason>) { return mintReasonFromString(text); }
std::string_view toWire(MintReason reason) { return detail::enumToWire(reason); }
// For printed text, not for the wire; its result is not meant to be read back by
// mintReasonFromString.
std::string toString(MintReason reason) { return detail::enumText(reason); }
TransferReason fromWire(std::string_view text, std::type_identity<TransferReason>)
{
    return transferReasonFromString(text);
}
std::string_view toWire(TransferReason reason) { return detail::enumToWire(reason); }
std::string toString(TransferReason reason) { return detail::enumText(reason); }
BurnReason fromWire(std::string_view text, std::type_identity<BurnReason>) { return burnReasonFromString(text); }
std::string_view toWire(BurnReason reason) { return detail::enumToWire(reason); }
std::string toString(BurnReason reason) { return detail::enumText(reason); }

// The index counts the union's alternatives from 0 and has to stay below 4, the number of rows in
// the table.
std::string_view RenderTokenTransactionType::defaultWire(std::size_t i)
{
    return detail::unionDefaultWire<RenderTokenTransactionType>(i);
}
RenderTokenTransactionType RenderTokenTransactionType::fromJson(const Json& j)
{
    return detail::readUnion<RenderTokenTransactionType>(j);
}
Json RenderTokenTransactionType::toJson() const { return detail::writeUnion(*this); }
std::string RenderTokenTransactionType::toString() const { return detail::unionText(*this); }

// Member values come from the field list in RecordInfo, so a member added to the struct but not to
// that list would be neither read nor written.
RenderTokenTransaction RenderTokenTransaction::fromJson(const Json& j)
{
    return detail::readRecord<RenderTokenTransaction>(j);
}
Json RenderTokenTransaction::toJson() const { return detail::writeRecord(*this); }
std::string RenderTokenTransaction::toString() const { return detail::recordText(*this); }

} // namespace qh::model
