#pragma once
// The per-user key-value store of small texts and integers that outlive a
// run: the local settings document, the last build number that ran and the
// bridge's port. Reads answer from memory; writes change memory at once and
// reach the disk in the background, in order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qh::core {

namespace prefkeys {
inline constexpr std::string_view kLocalSettings = "localSettings_v1"; // text: the local settings JSON
inline constexpr std::string_view kAppVersion = "appVersion_2";        // integer: last build that passed the version check
inline constexpr std::string_view kAppPort = "app_port";               // integer: the loopback bridge's port
} // namespace prefkeys

class PreferencesStore {
public:
    virtual ~PreferencesStore() = default;

    // Absent when the key is missing or holds a value of the other type.
    virtual std::optional<std::string> getString(std::string_view key) const = 0;
    virtual std::optional<std::int64_t> getInt(std::string_view key) const = 0;

    virtual void setString(std::string_view key, std::string value) = 0;
    virtual void setInt(std::string_view key, std::int64_t value) = 0;
    virtual void remove(std::string_view key) = 0;
};

} // namespace qh::core
