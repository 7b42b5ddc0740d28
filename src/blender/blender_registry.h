#pragma once
// The part of the Windows registry (HKEY_LOCAL_MACHINE) that tells where
// Blender is installed. On Windows it is read through the Win32 API
// (core/windows_registry.h); elsewhere a stand-in answers the same two
// questions from PATH and the usual install folders, so discovery runs one
// algorithm everywhere.

#include "core/provider.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qh::blender {

// A key or value that cannot be read. A key that does not exist carries the
// system's "file not found" code (0x80070002) in its text.
struct RegistryError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kRegistryKeyNotFound = "The system cannot find the file specified. (0x80070002)";

class BlenderRegistry {
public:
    virtual ~BlenderRegistry() = default;
    // Value names of a key, in the registry's own order. Throws RegistryError.
    virtual std::vector<std::string> valueNames(const std::string& key) const = 0;
    // The key's default (unnamed) value when it is text, else none. Throws
    // RegistryError for a missing key.
    virtual std::optional<std::string> defaultValue(const std::string& key) const = 0;
};

// The platform's registry: the Win32 one on Windows, the PATH stand-in elsewhere.
std::unique_ptr<BlenderRegistry> makePlatformRegistry();

// Elsewhere than on Windows: no .blend ProgID is registered, and the older
// "blendfile" command names the first `blender` on PATH, else the first
// existing file among the usual install folders.
class PathBlenderRegistry final : public BlenderRegistry {
public:
    PathBlenderRegistry(std::string pathVariable, std::vector<std::string> usualExecutables);
    std::vector<std::string> valueNames(const std::string& key) const override;
    std::optional<std::string> defaultValue(const std::string& key) const override;

private:
    std::string m_path;
    std::vector<std::string> m_usual;
};

extern const core::Provider<BlenderRegistry> blenderRegistryProvider;

} // namespace qh::blender
