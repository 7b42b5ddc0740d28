#pragma once
// What the add-on holders ask of the repository and of Blender: the latest
// versions the repository index offers, and the version of an add-on that
// Blender has installed.

#include "core/semver.h"

#include <QCoroTask>
#include <QString>

#include <optional>
#include <string>
#include <utility>

namespace qh::blender {

struct BlenderExecutableHelpers {
    // (latest link version, latest asset-preparation version) from
    // <base>/index.json; both none when the index cannot be fetched or read,
    // or when the URL is neither https nor loopback.
    static QCoro::Task<std::pair<std::optional<core::SemVer>, std::optional<core::SemVer>>>
    getPluginLatestVersion(QString baseUrl);
    // The index body's versions; throws on anything but a well-formed index.
    static std::pair<std::optional<core::SemVer>, std::optional<core::SemVer>> parseIndex(const std::string& body);

    // The version Blender lists for the add-on's display name, or none.
    // Throws BlenderRunError when Blender cannot start or fails.
    static QCoro::Task<std::optional<core::SemVer>> isBlenderPluginInstalled(std::string name, std::string executable);
    // The version after "<name> (" in a probe's output.
    static std::optional<std::string> findInstalledVersionText(const std::string& output, const std::string& name);

    // The probe: one line per add-on Blender knows, its name and version.
    static QString probeProgram();
    // Installs one package from the repository whose URL is sys.argv's last
    // item; the URL never becomes part of the program's text.
    static QString installProgram(const QString& packageId);
};

} // namespace qh::blender
