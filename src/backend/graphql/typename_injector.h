#pragma once
// The client reads every record's type from its "__typename", so each
// document is rewritten before it is sent: a __typename field goes first into
// the operation's root selection, into every field's selection set and into
// every fragment definition, unless that selection set already has one among
// its own fields. Inline fragments keep their selections as written.

#include <stdexcept>
#include <string>
#include <string_view>

namespace qh::backend::graphql {

// An operation document that cannot be read (an open string, unbalanced braces).
class DocumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws DocumentError on a document it cannot read.
std::string addTypenames(std::string_view document);

} // namespace qh::backend::graphql
