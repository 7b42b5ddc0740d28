#pragma once
// The failure every entity holder keeps: the user text and when it happened,
// and the one capture-then-classify step that turns a failed call into it.

#include "core/date_time.h"

#include <exception>
#include <string>

namespace qh::core {
class Logger;
}

namespace qh::entity {

struct Failure {
    std::string message;
    core::Instant time{};

    // "(<message>, <time>)", as the state texts print a failure.
    std::string toString() const;
    bool operator==(const Failure&) const = default;
};

// How a failure that is no answer of the service is logged.
enum class OtherFailures { severe, shout };

// The user text of a failed service call: the service's own text for an
// answered failure (its body and text logged at SEVERE), else `unknownText`
// (the failure logged as `others` says). Every logged text is redacted.
std::string failureText(const std::exception_ptr& error, const core::Logger& log, OtherFailures others,
                        const char* unknownText);

// The failure's what(), or `fallback` for one that is no std::exception.
std::string whatOf(const std::exception_ptr& error, const char* fallback);

// The failure is an answer of the service (an ApiException).
bool isServiceAnswer(const std::exception_ptr& error);

} // namespace qh::entity
