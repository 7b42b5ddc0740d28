#pragma once
// Errors of the diff and patch engine. Every failure carries a message that
// says what was wrong with which input, so a rejected diff can be reported as
// is; the kind lets the command-line tools pick their exit code.

#include <stdexcept>
#include <string>

namespace qh::hdiff {

enum class ErrorKind {
    Usage,    // the argument vector is not one the tools accept
    Io,       // a file could not be opened, read, written or renamed
    Format,   // the diff is malformed, truncated or does not fit the old file
    Internal, // the engine broke one of its own rules (a diff that does not verify)
};

class HdiffError : public std::runtime_error {
public:
    HdiffError(ErrorKind kind, const std::string& message)
        : std::runtime_error(message)
        , m_kind(kind)
    {
    }
    ErrorKind kind() const { return m_kind; }

private:
    ErrorKind m_kind;
};

[[noreturn]] inline void formatError(const std::string& message)
{
    throw HdiffError(ErrorKind::Format, message);
}

[[noreturn]] inline void ioError(const std::string& message)
{
    throw HdiffError(ErrorKind::Io, message);
}

} // namespace qh::hdiff
