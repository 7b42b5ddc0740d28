#pragma once
// Typed read access to remote configuration. The app layer implements it over
// the fetched values and their defaults; records, the bridge and screens read
// through it so that no lower layer depends on the app.

#include <cstdint>
#include <string>
#include <string_view>

namespace qh::core {

class RemoteConfigGetters {
public:
    virtual ~RemoteConfigGetters() = default;

    // Every value is a JSON string; each getter converts it and falls back to
    // 0.0, 0 or the empty text when the key is missing or does not convert.
    virtual double getDouble(std::string_view key) const = 0;
    virtual std::int64_t getInt(std::string_view key) const = 0;
    virtual std::string getString(std::string_view key) const = 0;
};

} // namespace qh::core
