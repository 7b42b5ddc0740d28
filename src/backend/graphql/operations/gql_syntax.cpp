/*
 * Turns GraphQL text into plain structs by recursive descent, stopping with a SyntaxError at the
 * first token that does not fit. Lexer holds one current token, which the parse functions test
 * with isPunct and isName before they consume it. parseDocument reads operations and fragments and
 * hands their bodies to parseSelectionSet, which calls itself for nested braces;
 * parseTypeDefinitions reads schema types with the same lexer and parseType. The parsing is purely
 * syntactic: names are not checked against any definition, and duplicates are kept.
 */
#include "backend/graphql/operations/gql_syntax.h"

#include <cctype>

namespace qh::backend::graphql::ops::syntax {

// Rebuilds the GraphQL notation from the inside out. A non-null list of non-null T first yields
// "T!" from the inner reference, then "[T!]", then "[T!]!".
std::string TypeRef::text() const
{
    std::string t = isList() ? "[" + of->text() + "]" : name;
    return nonNull ? t + "!" : t;
}

namespace {

// A default token has kind end, which is how the lexer reports that the text is used up. Line and
// column start at 1.
struct Token {
    enum class Kind { name, punct, spread, end };
    Kind kind = Kind::end;
    std::string text;
    int line = 1;
    int column = 1;
};

// Keeps exactly one token of lookahead. The text is only viewed, so it must outlive the lexer. The
// constructor already reads the first token and can therefore throw.
class Lexer {
public:
    explicit Lexer(std::string_view text) : m_text(text) { advance(); }

    const Token& peek() const { return m_token; }
    Token take()
    {
        // Copied first, because advance overwrites the current token.
        Token t = m_token;
        advance();
        return t;
    }

    // Reports the position of the current token. A caller that has already consumed the offending
    // token gets the position of the one after it.
    [[noreturn]] void fail(const std::string& what) const
    {
        throw SyntaxError("GraphQL syntax error at " + std::to_string(m_token.line) + ":" + std::to_string(m_token.column) + ": "
            + what + (m_token.kind == Token::Kind::end ? " (at the end)" : " (at \"" + m_token.text + "\")"));
    }

    bool isPunct(char c) const { return m_token.kind == Token::Kind::punct && m_token.text.size() == 1 && m_token.text[0] == c; }
    bool isName(std::string_view n) const { return m_token.kind == Token::Kind::name && m_token.text == n; }

    void expect(char c)
    {
        if (!isPunct(c)) {
            fail(std::string("expected \"") + c + "\"");
        }
        advance();
    }
    // Keywords are ordinary name tokens, so a field or argument called "type" or "query" is
    // accepted here.
    std::string expectName()
    {
        if (m_token.kind != Token::Kind::name) {
            fail("expected a name");
        }
        return take().text;
    }
    void expectKeyword(std::string_view k)
    {
        if (!isName(k)) {
            fail("expected \"" + std::string(k) + "\"");
        }
        advance();
    }

private:
    // Skips insignificant characters, then reads one token into m_token. Calling it again at the
    // end of the text simply yields another end token.
    void advance()
    {
        // Whitespace, commas and comments are insignificant.
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos];
            if (c == '#') {
                while (m_pos < m_text.size() && m_text[m_pos] != '\n') {
                    step();
                }
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == '\xEF' || c == '\xBB' || c == '\xBF') {
                step();
            } else {
                break;
            }
        }
        // The position is stored before any character of the token is consumed, so errors point at
        // its start. If no text is left, the token keeps its default kind, end.
        m_token = Token{};
        m_token.line = m_line;
        m_token.column = m_column;
        if (m_pos >= m_text.size()) {
            return;
        }
        const char c = m_text[m_pos];
        // The cast matters because passing a negative char to isalpha or isalnum is undefined.
        // Digits may continue a name but not begin one.
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            m_token.kind = Token::Kind::name;
            while (m_pos < m_text.size()
                && (std::isalnum(static_cast<unsigned char>(m_text[m_pos])) || m_text[m_pos] == '_')) {
                m_token.text += m_text[m_pos];
                step();
            }
            return;
        }
        // Compared as a whole, so one or two dots fall through to the unexpected character error.
        if (m_text.substr(m_pos, 3) == "...") {
            m_token.kind = Token::Kind::spread;
            m_token.text = "...";
            step();
            step();
            step();
            return;
        }
        static constexpr std::string_view punct = "{}()[]:!$=|&@";
        if (punct.find(c) != std::string_view::npos) {
            m_token.kind = Token::Kind::punct;
            m_token.text = std::string(1, c);
            step();
            return;
        }
        // The token is filled in before failing so that the message can quote the character.
        // Digits and quotation marks end up here, which is why number and string literals cannot
        // be parsed.
        m_token.kind = Token::Kind::punct;
        m_token.text = std::string(1, c);
        fail("unexpected character");
    }

    // Moves past one character and must be the only way m_pos grows, or line and column would
    // drift from the text. The caller makes sure a character is left.
    void step()
    {
        if (m_text[m_pos] == '\n') {
            ++m_line;
            m_column = 1;
        } else {
            ++m_column;
        }
        ++m_pos;
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
    int m_line = 1;
    int m_column = 1;
    Token m_token;
};

// The inner call takes a "!" that stands before the "]", and the outer call takes the one after
// it. For "[T!]!", both the element and the list therefore get nonNull.
TypeRef parseType(Lexer& lex)
{
    TypeRef t;
    if (lex.isPunct('[')) {
        lex.take();
        t.of = std::make_shared<const TypeRef>(parseType(lex));
        lex.expect(']');
    } else {
        t.name = lex.expectName();
    }
    if (lex.isPunct('!')) {
        lex.take();
        t.nonNull = true;
    }
    return t;
}

// Expects the current token to be "{" and leaves the token after the matching "}" as the current
// one.
SelectionSet parseSelectionSet(Lexer& lex)
{
    SelectionSet set;
    lex.expect('{');
    // Unclosed braces cannot loop forever: at the end of the text expectName fails.
    while (!lex.isPunct('}')) {
        Selection s;
        if (lex.peek().kind == Token::Kind::spread) {
            lex.take();
            // After a spread, "on" is what separates an inline fragment from a named spread. An
            // inline fragment without a type condition is rejected, because a name is required
            // here.
            if (lex.isName("on")) {
                lex.take();
                s.kind = Selection::Kind::inlineFragment;
                s.typeCondition = lex.expectName();
                s.selectionSet = std::make_shared<const SelectionSet>(parseSelectionSet(lex));
            } else {
                s.kind = Selection::Kind::spread;
                s.name = lex.expectName();
            }
        } else {
            s.kind = Selection::Kind::field;
            s.name = lex.expectName();
            if (lex.isPunct(':')) {
                lex.fail("aliases are not used");
            }
            if (lex.isPunct('(')) {
                lex.take();
                while (!lex.isPunct(')')) {
                    std::string arg = lex.expectName();
                    lex.expect(':');
                    // The "$" is mandatory, so an argument value can only be a variable. For
                    // "(generate_in: $generate_in)" the stored pair is generate_in and
                    // generate_in, without the "$".
                    lex.expect('$');
                    s.arguments.emplace_back(std::move(arg), lex.expectName());
                }
                lex.take();
                if (s.arguments.empty()) {
                    lex.fail("empty argument list");
                }
            }
            if (lex.isPunct('{')) {
                s.selectionSet = std::make_shared<const SelectionSet>(parseSelectionSet(lex));
            }
        }
        // Checked after all three kinds of selection, so a directive gets its own message instead
        // of "expected a name".
        if (lex.isPunct('@')) {
            lex.fail("directives are not used");
        }
        set.items.push_back(std::move(s));
    }
    lex.take();
    if (set.items.empty()) {
        lex.fail("empty selection set");
    }
    return set;
}

} // namespace

Document parseDocument(std::string_view text)
{
    Lexer lex(text);
    Document doc;
    while (lex.peek().kind != Token::Kind::end) {
        // Definitions may come in any order. The shorthand form that starts directly with "{" is
        // not accepted.
        if (lex.isName("fragment")) {
            lex.take();
            FragmentDefinition f;
            f.name = lex.expectName();
            // A spread of such a fragment would be read as the start of an inline fragment.
            if (f.name == "on") {
                lex.fail("a fragment cannot be named \"on\"");
            }
            lex.expectKeyword("on");
            f.typeCondition = lex.expectName();
            f.selectionSet = parseSelectionSet(lex);
            doc.fragments.push_back(std::move(f));
        } else if (lex.isName("query") || lex.isName("mutation")) {
            OperationDefinition op;
            op.kind = lex.take().text;
            // The name is optional; an anonymous operation keeps an empty one.
            if (lex.peek().kind == Token::Kind::name) {
                op.name = lex.take().text;
            }
            if (lex.isPunct('(')) {
                lex.take();
                while (!lex.isPunct(')')) {
                    lex.expect('$');
                    VariableDefinition v;
                    v.name = lex.expectName();
                    lex.expect(':');
                    v.type = parseType(lex);
                    if (lex.isPunct('=')) {
                        lex.fail("default values are not used");
                    }
                    op.variables.push_back(std::move(v));
                }
                lex.take();
            }
            op.selectionSet = parseSelectionSet(lex);
            doc.operations.push_back(std::move(op));
        } else {
            lex.fail("expected an operation or a fragment definition");
        }
    }
    // Text made up only of whitespace, commas or comments gets here without any definition.
    if (doc.operations.empty() && doc.fragments.empty()) {
        lex.fail("empty document");
    }
    return doc;
}

// Unlike parseDocument, text without definitions is no error here and gives an empty vector.
std::vector<TypeDefinition> parseTypeDefinitions(std::string_view text)
{
    Lexer lex(text);
    std::vector<TypeDefinition> types;
    while (lex.peek().kind != Token::Kind::end) {
        TypeDefinition t;
        if (lex.isName("union")) {
            lex.take();
            t.kind = TypeDefinition::Kind::unionType;
            t.name = lex.expectName();
            lex.expect('=');
            // A separator before the first member is allowed, so "= | A | B" and "= A | B" give
            // the same two members. The "&" after "implements" works the same way.
            if (lex.isPunct('|')) {
                lex.take();
            }
            t.members.push_back(lex.expectName());
            while (lex.isPunct('|')) {
                lex.take();
                t.members.push_back(lex.expectName());
            }
        } else if (lex.isName("type") || lex.isName("interface")) {
            t.kind = lex.take().text == "type" ? TypeDefinition::Kind::object : TypeDefinition::Kind::interface;
            t.name = lex.expectName();
            if (lex.isName("implements")) {
                lex.take();
                if (lex.isPunct('&')) {
                    lex.take();
                }
                t.interfaces.push_back(lex.expectName());
                while (lex.isPunct('&')) {
                    lex.take();
                    t.interfaces.push_back(lex.expectName());
                }
            }
            lex.expect('{');
            while (!lex.isPunct('}')) {
                FieldDefinition f;
                f.name = lex.expectName();
                if (lex.isPunct('(')) {
                    // Argument definitions: names and types only.
                    lex.take();
                    // The arguments must be consumed to reach the field's own ":" and type, but
                    // nothing of them is stored. A default value fails, because "=" is not a name.
                    while (!lex.isPunct(')')) {
                        lex.expectName();
                        lex.expect(':');
                        parseType(lex);
                    }
                    lex.take();
                }
                lex.expect(':');
                f.type = parseType(lex);
                t.fields.push_back(std::move(f));
            }
            lex.take();
        } else {
            lex.fail("expected a type, interface or union definition");
        }
        types.push_back(std::move(t));
    }
    return types;
}

} // namespace qh::backend::graphql::ops::syntax
