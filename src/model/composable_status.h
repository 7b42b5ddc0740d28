/*
 * Models a composable's publication state as two nested tagged unions: the published case of the
 * status carries a licence, and the other statuses carry no data. The position of a type in a
 * union's list is its case index, which the case tables in the source file follow, so reordering a
 * list means reordering its table. Equality is defaulted throughout, so values compare by content.
 * A separate plain enum repeats the licence kinds for feed rows, which supply just a text.
 */
#pragma once
// A composable's publication status and, when published, its usage licence.

#include "model/json_fwd.h"
#include "model/tagged_union.h"

#include <string>
#include <string_view>

namespace qh::model {

// An attribution licence, which therefore carries the creator's name and the asset's address. Both
// start as empty strings.
struct ComposableLicenseCcby {
    std::string originalCreatorName;
    std::string originalAssetUrl;
    bool operator==(const ComposableLicenseCcby&) const = default;
};
// Has no members because the type itself is the whole information; two values of it are equal by
// definition. The other empty cases work the same way.
struct ComposableLicenseCc0 {
    bool operator==(const ComposableLicenseCc0&) const = default;
};
struct ComposableLicenseQuorvelCommercial {
    bool operator==(const ComposableLicenseQuorvelCommercial&) const = default;
};
struct ComposableLicenseQuorvelOpen {
    bool operator==(const ComposableLicenseQuorvelOpen&) const = default;
};
struct ComposableLicenseEditorial {
    bool operator==(const ComposableLicenseEditorial&) const = default;
};
struct ComposableLicenseAftermarket {
    bool operator==(const ComposableLicenseAftermarket&) const = default;
};
struct ComposableLicenseAftermarketOpen {
    bool operator==(const ComposableLicenseAftermarketOpen&) const = default;
};
struct ComposableLicenseAftermarketCC0 {
    bool operator==(const ComposableLicenseAftermarketCC0&) const = default;
};
// Same members as ComposableLicenseCcby but a type of its own, because the union tells its cases
// apart by type. Code that shows the creator's credit has to ask for both.
struct ComposableLicenseAftermarketCCBY4 {
    std::string originalCreatorName;
    std::string originalAssetUrl;
    bool operator==(const ComposableLicenseAftermarketCCBY4&) const = default;
};
// The fallback case, kept last because the case table refers to it by index 9.
struct ComposableLicenseUnknown {
    bool operator==(const ComposableLicenseUnknown&) const = default;
};

// Keyed by "license_type".
struct ComposableLicense
    : TaggedUnion<ComposableLicense, ComposableLicenseCcby, ComposableLicenseCc0, ComposableLicenseQuorvelCommercial,
                  ComposableLicenseQuorvelOpen, ComposableLicenseEditorial, ComposableLicenseAftermarket,
                  ComposableLicenseAftermarketOpen, ComposableLicenseAftermarketCC0,
                  ComposableLicenseAftermarketCCBY4, ComposableLicenseUnknown> {
    using TaggedUnion::TaggedUnion;
    // Takes the zero-based position in the list above; case 0 is ComposableLicenseCcby, listed as
    // "CCBY4".
    static std::string_view defaultWire(std::size_t caseIndex);
    static ComposableLicense fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
};

// The licence exists in this case alone, so code must first establish that the status is published
// before it can read one.
struct ComposableStatusPublished {
    ComposableLicense license;
    bool operator==(const ComposableStatusPublished&) const = default;
};
struct ComposableStatusPrivate {
    bool operator==(const ComposableStatusPrivate&) const = default;
};
struct ComposableStatusDeleted {
    bool operator==(const ComposableStatusDeleted&) const = default;
};
struct ComposableStatusDraft {
    bool operator==(const ComposableStatusDraft&) const = default;
};
struct ComposableStatusPendingDelete {
    bool operator==(const ComposableStatusPendingDelete&) const = default;
};
// The fallback case at index 5; a status added before it shifts that index.
struct ComposableStatusUnknown {
    bool operator==(const ComposableStatusUnknown&) const = default;
};

// Keyed by "status_type".
struct ComposableStatus
    : TaggedUnion<ComposableStatus, ComposableStatusPublished, ComposableStatusPrivate, ComposableStatusDeleted,
                  ComposableStatusDraft, ComposableStatusPendingDelete, ComposableStatusUnknown> {
    using TaggedUnion::TaggedUnion;
    static std::string_view defaultWire(std::size_t caseIndex);
    static ComposableStatus fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
};

// The licence of a feed row, read from its licence text; it keeps no text.
enum class ComposableLicenseType {
    // The same kinds in the same order as the alternatives of ComposableLicense. A new kind
    // belongs in both types and in both tables.
    ccby,
    cc0,
    quorvelCommercial,
    quorvelOpen,
    editorial,
    aftermarket,
    aftermarketOpen,
    aftermarketCC0,
    aftermarketCCBY4,
    // Differs from having no licence: ComposablePeek leaves its optional empty when the row has no
    // licence text.
    unknown,
};

// Expects the bare wire text, such as "CC0" for cc0, and not an object with a "license_type" key.
ComposableLicenseType composableLicenseTypeFromJsonString(std::string_view text);
std::string toString(ComposableLicenseType type); // "ComposableLicenseType.ccby()"

} // namespace qh::model
