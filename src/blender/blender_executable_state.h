#pragma once
// The one Blender installation the app works with: not looked for yet, none
// usable, found through the system's registration of .blend files, or picked
// by the user (now or in an earlier run).

#include "core/semver.h"

#include <optional>
#include <string>
#include <variant>

namespace qh::blender {

// Supported Blender versions: from minVersion up to, not including, maxVersion.
inline constexpr core::SemVer minVersion{4, 4, 3};
inline constexpr core::SemVer maxVersion{4, 5, 0};

struct BlenderUninitialized {
    friend bool operator==(const BlenderUninitialized&, const BlenderUninitialized&) = default;
};
struct BlenderNotFound {
    friend bool operator==(const BlenderNotFound&, const BlenderNotFound&) = default;
};
// Paths use forward slashes on every OS.
struct BlenderFound {
    std::string executablePath;
    core::SemVer executableVersion;
    // Absent when no version could be read when the state was built.
    std::optional<std::string> addonsPath;

    friend bool operator==(const BlenderFound&, const BlenderFound&) = default;
};
struct BlenderAuto : BlenderFound {
    friend bool operator==(const BlenderAuto&, const BlenderAuto&) = default;
};
struct BlenderUserSelected : BlenderFound {
    friend bool operator==(const BlenderUserSelected&, const BlenderUserSelected&) = default;
};

struct BlenderExecutableState {
    std::variant<BlenderUninitialized, BlenderNotFound, BlenderAuto, BlenderUserSelected> value;

    static BlenderExecutableState uninitialized() { return {BlenderUninitialized{}}; }
    static BlenderExecutableState notFound() { return {BlenderNotFound{}}; }
    static BlenderExecutableState autoFound(std::string path, core::SemVer version, std::optional<std::string> addons)
    {
        return {BlenderAuto{{std::move(path), version, std::move(addons)}}};
    }
    static BlenderExecutableState userSelected(std::string path, core::SemVer version,
                                               std::optional<std::string> addons)
    {
        return {BlenderUserSelected{{std::move(path), version, std::move(addons)}}};
    }

    // The executable of auto and userSelected; null for the other two.
    const BlenderFound* found() const;
    // True for a found executable whose version lies in [minVersion, maxVersion).
    bool versionValid() const;

    // "BlenderExecutableState.auto(executablePath: ..., executableVersion: a.b.c, addonsPath: ...)".
    std::string toString() const;

    friend bool operator==(const BlenderExecutableState&, const BlenderExecutableState&) = default;
};

} // namespace qh::blender
