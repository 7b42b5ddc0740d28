#pragma once
// The remote configuration as the screens see it. It lives in the shell
// services, above the screens, so the screens declare what they read here and
// the app fills it (installSettingsWiring); tests play it.
//
// Its state tells whether a fetched version is in and which entries it
// carries, so a screen can watch it for changes; its getters read the values
// with the app's fallbacks (the shipped defaults, then 0.0, 0 or the empty
// text). The default port reads nothing: never loaded, every getter gives its
// fallback.

#include "core/json.h"
#include "core/provider.h"
#include "core/remote_config_getters.h"
#include "core/state_holder.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qh::ui {

struct RemoteConfigStatus {
    enum class Kind { uninitialized, defaultsLoaded, loaded };
    Kind kind = Kind::uninitialized;
    std::int64_t version = 0;                  // when loaded
    core::Json entries = core::Json::object(); // the fetched entries, when loaded

    bool loaded() const { return kind == Kind::loaded; }
    // A fetched entry's text: only while loaded, only a string entry.
    std::optional<std::string> loadedText(std::string_view key) const;
    bool operator==(const RemoteConfigStatus&) const = default;
};

class RemoteConfigPort : public core::StateHolder<RemoteConfigStatus>, public core::RemoteConfigGetters {
public:
    // Reads nothing until a subclass answers.
    explicit RemoteConfigPort(QObject* parent = nullptr) : StateHolder(RemoteConfigStatus{}, parent) {}

    double getDouble(std::string_view) const override { return 0.0; }
    std::int64_t getInt(std::string_view) const override { return 0; }
    std::string getString(std::string_view) const override { return {}; }

protected:
    using StateHolder::setState;
};

// Kept alive; the app installs the port over its remote configuration.
extern const core::Provider<RemoteConfigPort> remoteConfigPortProvider;

} // namespace qh::ui
