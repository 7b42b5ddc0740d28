#pragma once
// The REST transport's time limits and retry table, in one place.

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>

namespace qh::backend::retry {

using namespace std::chrono_literals;

// Connect, send and receive: each step may go this long without progress.
inline constexpr std::chrono::milliseconds kTimeLimit = 15s;

// Waits before retry 1, 2 and 3; a call makes at most four attempts.
inline constexpr std::array<std::chrono::milliseconds, 3> kWaits{500ms, 2s, 4s};

// Transient statuses (500, 501 and 526 are deliberately absent: they rarely heal).
inline constexpr std::array<int, 17> kRetryableStatuses{408, 429, 440, 460, 499, 502, 503, 504, 520,
                                                        521, 522, 523, 524, 525, 527, 598, 599};

constexpr bool isRetryable(int status)
{
    return std::find(kRetryableStatuses.begin(), kRetryableStatuses.end(), status) != kRetryableStatuses.end();
}

// Reads may be repeated freely. A call that changes data is repeated only when
// it surely never reached the service, or a lost answer would make it happen twice.
enum class CallKind { read, mutation };

enum class Failure {
    badResponse,   // an answer outside 200..299 (status may be missing)
    cancelled,
    timeout,
    notSent,       // refused or unresolvable: the request never left
    connection,    // the connection broke; the request may have arrived
    format,        // the answer could not be decoded
    other,
};

constexpr bool shouldRetry(CallKind kind, Failure failure, std::optional<int> status)
{
    if (kind == CallKind::mutation) {
        return failure == Failure::notSent;
    }
    switch (failure) {
    case Failure::badResponse:
        return !status || isRetryable(*status);
    case Failure::cancelled:
    case Failure::format:
        return false;
    case Failure::timeout:
    case Failure::notSent:
    case Failure::connection:
    case Failure::other:
        return true;
    }
    return false;
}

} // namespace qh::backend::retry
