#include "blender/blender_executable_state.h"

namespace qh::blender {

const BlenderFound* BlenderExecutableState::found() const
{
    if (const auto* a = std::get_if<BlenderAuto>(&value)) {
        return a;
    }
    if (const auto* u = std::get_if<BlenderUserSelected>(&value)) {
        return u;
    }
    return nullptr;
}

bool BlenderExecutableState::versionValid() const
{
    const BlenderFound* f = found();
    return f != nullptr && f->executableVersion >= minVersion && f->executableVersion < maxVersion;
}

std::string BlenderExecutableState::toString() const
{
    if (std::holds_alternative<BlenderUninitialized>(value)) {
        return "BlenderExecutableState.uninitialized()";
    }
    if (std::holds_alternative<BlenderNotFound>(value)) {
        return "BlenderExecutableState.notFound()";
    }
    const BlenderFound& f = *found();
    const char* variant = std::holds_alternative<BlenderAuto>(value) ? "auto" : "userSelected";
    return std::string("BlenderExecutableState.") + variant + "(executablePath: " + f.executablePath
           + ", executableVersion: " + f.executableVersion.toString()
           + ", addonsPath: " + (f.addonsPath ? *f.addonsPath : std::string("null")) + ")";
}

} // namespace qh::blender
