#pragma once
// Pure rules of Blender discovery: reading a registered open command, reading
// a "--version" output, Blender's user add-ons folder and the picker filter.

#include "core/semver.h"

#include <QStringList>

#include <optional>
#include <string>
#include <string_view>

namespace qh::blender {

// The executable of a registered command such as `"C:\...\blender-launcher.exe" "%1"`:
// the text between the first two double quotes (everything after a lone one),
// with the first "blender-launcher" turned into "blender". None without quotes.
std::optional<std::string> parseRegisteredCommand(std::string_view command);

// The text a.b.c of the first "Blender a.b.c" in a "--version" output, or none.
std::optional<std::string> findVersionText(std::string_view output);

// Where Blender keeps the user's add-ons for a version, forward slashes:
// on Windows <appData>/Blender Foundation/Blender/<major.minor>/scripts/addons,
// elsewhere <configHome>/blender/<major.minor>/scripts/addons. `appData` is
// APPDATA; `configHome` is XDG_CONFIG_HOME, or ~/.config when that is empty.
struct AddonsFolderRoots {
    std::string appData;
    std::string xdgConfigHome;
    std::string home;
};
std::optional<std::string> addonsFolderFor(const core::SemVer& version, const AddonsFolderRoots& roots, bool windows);
AddonsFolderRoots addonsFolderRootsFromEnvironment();
bool runningOnWindows();

// Extensions the executable picker offers: "exe" on Windows; elsewhere none,
// since executables there carry no extension.
QStringList executablePickerExtensions(bool windows);

} // namespace qh::blender
