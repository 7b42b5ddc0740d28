#pragma once
// The per-machine settings that outlive a run: the Blender executable the
// user picked and its version, the folder picked for new scenes, and the uids
// of the composable versions whose download the user started. Stored as one
// JSON document under the preference key "localSettings_v1".

#include "core/json.h"
#include "core/semver.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qh::core {

struct LocalSettingsUninitialized {
    bool initialized = false;

    friend bool operator==(const LocalSettingsUninitialized&, const LocalSettingsUninitialized&) = default;
};

struct LocalSettingsInitialized {
    bool initialized = true;
    // Absent while Blender is found automatically; set and cleared with the version.
    std::optional<std::string> blenderExecutablePath;
    std::optional<SemVer> blenderExecutableVersion;
    // Absent means the automatic scene location.
    std::optional<std::string> sceneLocationPath;
    // In the order the downloads were started; the same uid may repeat.
    std::vector<std::string> userDownloadedComposables;

    friend bool operator==(const LocalSettingsInitialized&, const LocalSettingsInitialized&) = default;
};

struct LocalSettingsState {
    std::variant<LocalSettingsUninitialized, LocalSettingsInitialized> value;

    static LocalSettingsState uninitialized() { return {LocalSettingsUninitialized{}}; }
    // Nothing picked, nothing downloaded.
    static LocalSettingsState defaults() { return {LocalSettingsInitialized{}}; }

    bool isInitialized() const { return std::holds_alternative<LocalSettingsInitialized>(value); }
    // Null for the uninitialized variant.
    const LocalSettingsInitialized* initialized() const { return std::get_if<LocalSettingsInitialized>(&value); }

    // The document, keys in their fixed order, absent values as null. The
    // text form is compact JSON (no white space), byte for byte what is stored.
    Json toJson() const;
    std::string toJsonText() const;

    // Throws FormatError for an unknown "runtimeType" ("Invalid union type
    // \"foo\"!") or a malformed version, TypeError for a value of the wrong
    // JSON type. Unknown keys are ignored.
    static LocalSettingsState fromJson(const Json& json);
    // The same from stored text; FormatError when it is not JSON at all.
    static LocalSettingsState fromJsonText(const std::string& text);

    // "LocalSettingsState.uninitialized(initialized: false)" or
    // "LocalSettingsState(initialized: true, blenderExecutablePath: ..., ...)".
    std::string toString() const;

    friend bool operator==(const LocalSettingsState&, const LocalSettingsState&) = default;
};

} // namespace qh::core
