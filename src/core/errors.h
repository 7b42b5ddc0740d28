#pragma once
// The error kinds that shared helpers and record readers throw. Each carries
// the message shown in logs and, with a leading "Exception: " dropped, to users.

#include <stdexcept>
#include <string>

namespace qh::core {

// A text that does not have the required form (a version, a timestamp, a number).
struct FormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An argument outside what an operation accepts (an enumeration text naming no constant).
struct ArgumentError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A value of the wrong JSON or YAML type for the field that holds it.
struct TypeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A state holder asked for an operation that its current state does not handle;
// the message is "unhandled " followed by the state's text form.
struct UnhandledStateError : std::runtime_error {
    explicit UnhandledStateError(const std::string& stateText)
        : std::runtime_error("unhandled " + stateText)
    {
    }
};

} // namespace qh::core
