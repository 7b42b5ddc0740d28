/*
 * Turns registry text, version output and environment values into what Blender discovery needs.
 * The parsers and addonsFolderFor() work on their arguments alone and answer none when something
 * required is missing. The platform comes in as a flag, so either system's result can be computed
 * on both.
 */
#include "blender/blender_command.h"

#include <QDir>
#include <QtGlobal>

#include <regex>

namespace qh::blender {

std::optional<std::string> parseRegisteredCommand(std::string_view command)
{
    const auto first = command.find('"');
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    const auto second = command.find('"', first + 1);
    // For "/opt/b" "%1" the quotes stand at 0 and 7, so six characters from position 1 give
    // /opt/b.
    std::string path(second == std::string_view::npos ? command.substr(first + 1)
                                                      : command.substr(first + 1, second - first - 1));
    constexpr std::string_view launcher = "blender-launcher";
    if (const auto at = path.find(launcher); at != std::string::npos) {
        path.replace(at, launcher.size(), "blender");
    }
    return path;
}

std::optional<std::string> findVersionText(std::string_view output)
{
    // Static, so the expression is compiled once and not on each call.
    static const std::regex pattern(R"(Blender (\d+\.\d+\.\d+))");
    std::match_results<std::string_view::const_iterator> m;
    if (!std::regex_search(output.begin(), output.end(), m, pattern)) {
        return std::nullopt;
    }
    // The match holds iterators into the caller's text, so the result is copied out.
    return m[1].str();
}

std::optional<std::string> addonsFolderFor(const core::SemVer& version, const AddonsFolderRoots& roots, bool windows)
{
    // The patch number is dropped: 4.2.1 and 4.2.3 both lead to the 4.2 folder.
    const std::string series = std::to_string(version.major) + "." + std::to_string(version.minor);
    std::string folder;
    if (windows) {
        if (roots.appData.empty()) {
            return std::nullopt;
        }
        folder = roots.appData + "/Blender Foundation/Blender/" + series + "/scripts/addons";
    } else {
        std::string config = roots.xdgConfigHome;
        if (config.empty()) {
            if (roots.home.empty()) {
                return std::nullopt;
            }
            config = roots.home + "/.config";
        }
        folder = config + "/blender/" + series + "/scripts/addons";
    }
    // APPDATA normally comes with backslashes, which would otherwise mix with the slashes added
    // above.
    for (char& c : folder) {
        if (c == '\\') {
            c = '/';
        }
    }
    return folder;
}

AddonsFolderRoots addonsFolderRootsFromEnvironment()
{
    return {qEnvironmentVariable("APPDATA").toStdString(),
            qEnvironmentVariable("XDG_CONFIG_HOME").toStdString(),
            QDir::homePath().toStdString()};
}

bool runningOnWindows()
{
#ifdef Q_OS_WIN
    return true;
#else
    return false;
#endif
}

QStringList executablePickerExtensions(bool windows)
{
    return windows ? QStringList{QStringLiteral("exe")} : QStringList{};
}

} // namespace qh::blender
