/*
 * Rewrites a GraphQL document so that its selection sets ask for __typename. The text is first cut
 * into tokens that remember their offsets. A single pass then tracks nested braces on a stack and
 * collects the offsets where the field is needed, and a final step copies the document with the
 * insertions. Working on offsets keeps the rest of the text, comments and layout included, exactly
 * as written. No grammar is checked beyond tokens and the balance of braces and parentheses.
 */
#include "backend/graphql/typename_injector.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace qh::backend::graphql {

namespace {

// `text` is a view into the document, so tokens must not outlive it.
struct Token {
    // Keywords such as "on" and "fragment" are names too; `value` covers strings, block strings
    // and numbers.
    enum class Kind { name, punct, value } kind;
    std::string_view text;
    size_t end; // offset just past the token
};

bool isNameStart(char c)
{
    // The cast matters: passing a negative char to the <cctype> functions is undefined behaviour.
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

bool isNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

std::vector<Token> tokenize(std::string_view doc)
{
    std::vector<Token> out;
    size_t i = 0;
    const size_t n = doc.size();
    while (i < n) {
        const char c = doc[i];
        // Comments yield no tokens, so a brace or quote inside one cannot upset the matching.
        if (c == '#') {
            while (i < n && doc[i] != '\n' && doc[i] != '\r') {
                ++i;
            }
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c)) || c == ',' || c == '\xEF' || c == '\xBB' || c == '\xBF') {
            ++i; // whitespace, commas and a byte-order mark carry no meaning
            continue;
        }
        const size_t start = i;
        // Tested before the plain string, otherwise the first two quotes would read as an empty
        // string. Near the end of the text substr() just returns fewer characters, which then do
        // not match.
        if (doc.substr(i, 3) == "\"\"\"") {
            i += 3;
            for (;;) {
                if (i >= n) {
                    throw DocumentError("unterminated block string in GraphQL document");
                }
                // An escaped triple quote is skipped whole, before the test for the closing one,
                // so it does not end the string.
                if (doc.substr(i, 4) == "\\\"\"\"") {
                    i += 4;
                } else if (doc.substr(i, 3) == "\"\"\"") {
                    i += 3;
                    break;
                } else {
                    ++i;
                }
            }
            out.push_back({Token::Kind::value, doc.substr(start, i - start), i});
            continue;
        }
        if (c == '"') {
            ++i;
            for (;;) {
                if (i >= n || doc[i] == '\n' || doc[i] == '\r') {
                    throw DocumentError("unterminated string in GraphQL document");
                }
                if (doc[i] == '\\') {
                    // Skips the escaped character too, so an escaped quote does not close the
                    // string. For "a\"b" the index goes from 2 to 4 and the quote at 5 closes it.
                    // A backslash at the very end moves the index past n, which the >= test above
                    // catches.
                    i += 2;
                } else if (doc[i] == '"') {
                    ++i;
                    break;
                } else {
                    ++i;
                }
            }
            out.push_back({Token::Kind::value, doc.substr(start, i - start), i});
            continue;
        }
        if (doc.substr(i, 3) == "...") {
            i += 3;
            out.push_back({Token::Kind::punct, doc.substr(start, 3), i});
            continue;
        }
        if (isNameStart(c)) {
            while (i < n && isNameChar(doc[i])) {
                ++i;
            }
            out.push_back({Token::Kind::name, doc.substr(start, i - start), i});
            continue;
        }
        // Numbers are taken loosely: -1.5e+3 becomes one token, and its form is not checked.
        if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
            ++i;
            while (i < n && (isNameChar(doc[i]) || doc[i] == '.' || doc[i] == '+' || doc[i] == '-')) {
                ++i;
            }
            out.push_back({Token::Kind::value, doc.substr(start, i - start), i});
            continue;
        }
        static constexpr std::string_view kPunctuators = "!$&()=:@[]{|}";
        if (kPunctuators.find(c) == std::string_view::npos) {
            throw DocumentError(std::string("unexpected character '") + c + "' in GraphQL document");
        }
        ++i;
        out.push_back({Token::Kind::punct, doc.substr(start, 1), i});
    }
    return out;
}

// One brace that is still open, kept on the stack until its partner is found.
struct SelectionSet {
    size_t insertAt; // offset just past its "{"
    bool inlineFragment;
    bool hasTypename = false;
};

} // namespace

// For "{ me { id } }" the inner set closes first and gives offset 6, then the outer one gives 1.
// Sorted, they produce "{ __typename me { __typename id } }".
std::string addTypenames(std::string_view document)
{
    const std::vector<Token> tokens = tokenize(document);
    std::vector<SelectionSet> open;
    std::vector<size_t> insertions;
    // While this is above zero, braces belong to input objects such as (filter: {a: 1}) and must
    // not be taken for selection sets.
    int parens = 0;
    bool inlinePending = false; // after "..." that does not name a fragment

    for (size_t k = 0; k < tokens.size(); ++k) {
        const Token& t = tokens[k];
        if (t.kind == Token::Kind::punct && t.text == "(") {
            ++parens;
        } else if (t.kind == Token::Kind::punct && t.text == ")") {
            if (--parens < 0) {
                throw DocumentError("unbalanced parentheses in GraphQL document");
            }
        } else if (parens > 0) {
            // Arguments, variable definitions and their values hold no selections.
            continue;
        } else if (t.kind == Token::Kind::punct && t.text == "...") {
            // "...Name" spreads a fragment and opens no braces. "... on Type {", "... {" and "...
            // @include(if: $x) {" are inline fragments, and the flag stays set across the type or
            // directive until their "{" arrives.
            const bool spread = k + 1 < tokens.size() && tokens[k + 1].kind == Token::Kind::name
                                && tokens[k + 1].text != "on";
            inlinePending = !spread;
        } else if (t.kind == Token::Kind::punct && t.text == "{") {
            open.push_back({t.end, inlinePending});
            inlinePending = false;
        } else if (t.kind == Token::Kind::punct && t.text == "}") {
            if (open.empty()) {
                throw DocumentError("unbalanced braces in GraphQL document");
            }
            const SelectionSet set = open.back();
            open.pop_back();
            // This can only be decided at the closing brace, since __typename may stand anywhere
            // in the set.
            if (!set.inlineFragment && !set.hasTypename) {
                insertions.push_back(set.insertAt);
            }
        } else if (t.kind == Token::Kind::name && t.text == "__typename" && !open.empty()) {
            // With "t: __typename" the answer carries the key t, and with "__typename: name" it
            // carries another field's value. Neither gives the client the type under its expected
            // key, so neither counts.
            const bool aliased = k > 0 && tokens[k - 1].kind == Token::Kind::punct && tokens[k - 1].text == ":";
            const bool isAlias = k + 1 < tokens.size() && tokens[k + 1].kind == Token::Kind::punct
                                 && tokens[k + 1].text == ":";
            if (!aliased && !isAlias) {
                // Marks the innermost set only: a __typename inside an inline fragment does not
                // spare the enclosing set its own.
                open.back().hasTypename = true;
            }
        }
    }
    if (!open.empty() || parens != 0) {
        throw DocumentError("unbalanced braces in GraphQL document");
    }

    std::string out;
    // Each insertion adds 11 characters, so 12 apiece is enough to avoid a reallocation.
    out.reserve(document.size() + insertions.size() * 12);
    // Inner sets close before outer ones, so the offsets are not in text order, which the copying
    // below relies on.
    std::sort(insertions.begin(), insertions.end());
    size_t from = 0;
    for (size_t at : insertions) {
        out.append(document.substr(from, at - from));
        out.append(" __typename");
        from = at;
    }
    // Copies what follows the last insertion, or the whole document when there was none.
    out.append(document.substr(from));
    return out;
}

} // namespace qh::backend::graphql
