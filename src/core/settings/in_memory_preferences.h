/*
 * Stores strings and integers side by side in one JSON object, with the setters writing entries
 * and the getters checking the stored type before they convert. A key holds one value, so setting
 * an integer over a string makes the string getter report nothing. There is no lock, so calls from
 * several threads must be serialised by the caller.
 */
#pragma once
// A preferences store that lives in memory only: for tests and for runs
// whose configuration folder cannot be written.

#include "core/json.h"
#include "core/settings/preferences_store.h"

namespace qh::core {

class InMemoryPreferences final : public PreferencesStore {
public:
    std::optional<std::string> getString(std::string_view key) const override
    {
        const auto it = m_values.find(std::string(key));
        if (it == m_values.end() || !it->is_string()) {
            return std::nullopt;
        }
        return it->get<std::string>();
    }

    std::optional<std::int64_t> getInt(std::string_view key) const override
    {
        const auto it = m_values.find(std::string(key));
        if (it == m_values.end() || !it->is_number_integer()) {
            return std::nullopt;
        }
        return it->get<std::int64_t>();
    }

    void setString(std::string_view key, std::string value) override { m_values[std::string(key)] = std::move(value); }
    void setInt(std::string_view key, std::int64_t value) override { m_values[std::string(key)] = value; }
    void remove(std::string_view key) override { m_values.erase(std::string(key)); }

private:
    // Starts as an empty object rather than JSON null, because erasing a key from null throws.
    Json m_values = Json::object();
};

} // namespace qh::core
