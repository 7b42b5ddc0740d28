/*
 * Gives each creator record one field table, from which the shared templates derive its JSON
 * reader, its JSON writer and its text form. The order of a table is the order of the written keys
 * and of the text. Nested records are read through their own fromJson, so reading a full creator
 * descends through the wallet, push tokens, suspension and workspaces, and a failure at any depth
 * fails the whole read. The flags on some fields change the text form alone, not the JSON.
 */
#include "model/creator_full.h"

#include "model/json_fields_p.h"

namespace qh::model {
namespace detail {

template<>
struct RecordInfo<CreatorBase> {
    static constexpr std::string_view name = "CreatorBase";
    // With kUrl the text form drops the signature in the URL's query, while toJson writes the URL
    // whole.
    static constexpr auto fields = std::make_tuple(
        field("id", &CreatorBase::id), field("uid", &CreatorBase::uid), field("name", &CreatorBase::name),
        field("username", &CreatorBase::username),
        field("profile_picture_download_url", &CreatorBase::profilePictureDownloadUrl, kUrl),
        field("profile_picture_download_expire", &CreatorBase::profilePictureDownloadExpire));
};

template<>
struct RecordInfo<TokenTypeBalance> {
    static constexpr std::string_view name = "TokenTypeBalance";
    // A balance sent with a fraction is cut toward zero, so 12.7 reads as 12; one that does not
    // fit 64 signed bits throws.
    static constexpr auto fields =
        std::make_tuple(field("balance", &TokenTypeBalance::balance), field("token_type", &TokenTypeBalance::tokenType));
};

template<>
struct RecordInfo<RenderTokenWalletBalance> {
    static constexpr std::string_view name = "RenderTokenWalletBalance";
    // The total comes from its own key and is not summed from the entries. A string as the second
    // entry's balance fails with "RenderTokenWalletBalance.token_balances[1]:
    // TokenTypeBalance.balance: expected number", behind the path of any enclosing record.
    static constexpr auto fields = std::make_tuple(field("balance", &RenderTokenWalletBalance::balance),
                                                   field("token_balances", &RenderTokenWalletBalance::tokenBalances));
};

template<>
struct RecordInfo<CreatorSuspension> {
    static constexpr std::string_view name = "CreatorSuspension";
    static constexpr auto fields = std::make_tuple(field("description", &CreatorSuspension::description));
};

template<>
struct RecordInfo<FCMToken> {
    static constexpr std::string_view name = "FCMToken";
    // Without kSecret the token would appear in the text of every creator that holds it, since the
    // list prints each element through its toString.
    static constexpr auto fields =
        std::make_tuple(field("token", &FCMToken::token, kSecret), field("created_at", &FCMToken::createdAt),
                        field("updated_at", &FCMToken::updatedAt));
};

template<>
struct RecordInfo<CreatorFull> {
    static constexpr std::string_view name = "CreatorFull";
    // The email prints as "<redacted>" even when there is none, because the flag is tested before
    // the value. Both lists and the wallet are required: an empty array is accepted, but a missing
    // or null one throws. A null suspension reads as none, while a present one must have its
    // description.
    static constexpr auto fields = std::make_tuple(
        field("id", &CreatorFull::id), field("uid", &CreatorFull::uid), field("name", &CreatorFull::name),
        field("email", &CreatorFull::email, kSecret),
        field("profile_picture_download_expire", &CreatorFull::profilePictureDownloadExpire),
        field("created_at", &CreatorFull::createdAt), field("updated_at", &CreatorFull::updatedAt),
        field("profile_picture_download_url", &CreatorFull::profilePictureDownloadUrl, kUrl),
        field("username", &CreatorFull::username), field("fcm_tokens", &CreatorFull::fcmTokens),
        field("is_supercreator", &CreatorFull::isSupercreator),
        field("render_token_balance", &CreatorFull::renderTokenBalance),
        field("follower_count", &CreatorFull::followerCount), field("following_count", &CreatorFull::followingCount),
        field("bio", &CreatorFull::bio), field("suspension", &CreatorFull::suspension),
        field("member_workspaces", &CreatorFull::memberWorkspaces), field("scene_count", &CreatorFull::sceneCount),
        field("asset_count", &CreatorFull::assetCount));
};

} // namespace detail

// Anything but an object throws "CreatorBase: expected object"; keys that the table does not list
// are ignored.
CreatorBase CreatorBase::fromJson(const Json& j) { return detail::readRecord<CreatorBase>(j); }
// An empty optional is written as a null key rather than left out, and null reads back as empty.
Json CreatorBase::toJson() const { return detail::writeRecord(*this); }
std::string CreatorBase::toString() const { return detail::recordText(*this); }

TokenTypeBalance TokenTypeBalance::fromJson(const Json& j) { return detail::readRecord<TokenTypeBalance>(j); }
Json TokenTypeBalance::toJson() const { return detail::writeRecord(*this); }
std::string TokenTypeBalance::toString() const { return detail::recordText(*this); }

RenderTokenWalletBalance RenderTokenWalletBalance::fromJson(const Json& j)
{
    return detail::readRecord<RenderTokenWalletBalance>(j);
}
Json RenderTokenWalletBalance::toJson() const { return detail::writeRecord(*this); }
std::string RenderTokenWalletBalance::toString() const { return detail::recordText(*this); }

CreatorSuspension CreatorSuspension::fromJson(const Json& j) { return detail::readRecord<CreatorSuspension>(j); }
Json CreatorSuspension::toJson() const { return detail::writeRecord(*this); }
std::string CreatorSuspension::toString() const { return detail::recordText(*this); }

FCMToken FCMToken::fromJson(const Json& j) { return detail::readRecord<FCMToken>(j); }
Json FCMToken::toJson() const { return detail::writeRecord(*this); }
std::string FCMToken::toString() const { return detail::recordText(*this); }

CreatorFull CreatorFull::fromJson(const Json& j) { return detail::readRecord<CreatorFull>(j); }
// The JSON holds the email and push tokens in full, unlike the text form below.
Json CreatorFull::toJson() const { return detail::writeRecord(*this); }
std::string CreatorFull::toString() const { return detail::recordText(*this); }

} // namespace qh::model
