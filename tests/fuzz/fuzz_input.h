#pragma once
// What every fuzz target shares: the input as text and as JSON, and a run of
// a reader where a clean refusal (an exception of the standard library's
// family) is a pass and anything else (a crash, a sanitizer report) is a
// finding.

#include "core/json.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>

namespace qh::fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

inline std::optional<core::Json> json(std::string_view input)
{
    core::Json parsed = core::Json::parse(input.begin(), input.end(), nullptr, false);
    if (parsed.is_discarded()) {
        return std::nullopt;
    }
    return parsed;
}

template <typename F>
void refusedOrRead(F read)
{
    try {
        read();
    } catch (const std::exception&) {
        // Bad input gets a clear error: that is the reader working.
    }
}

} // namespace qh::fuzz
