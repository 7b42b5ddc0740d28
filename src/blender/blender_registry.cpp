#include "blender/blender_registry.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#ifdef Q_OS_WIN
#include "core/windows_registry.h"

#include <system_error>
#endif

namespace qh::blender {

namespace {

constexpr const char* kLegacyCommandKey = "SOFTWARE\\Classes\\blendfile\\shell\\open\\command";

#ifdef Q_OS_WIN
// Read through the Win32 API, so that value names keep the registry's order
// (QSettings' childKeys() sorts them).
class WindowsRegistry final : public BlenderRegistry {
public:
    std::vector<std::string> valueNames(const std::string& key) const override
    {
        return read(key, [](const core::windows_registry::Key& k) { return k.valueNames(); });
    }

    std::optional<std::string> defaultValue(const std::string& key) const override
    {
        return read(key, [](const core::windows_registry::Key& k) -> std::optional<std::string> {
            try {
                return k.textValue("");
            } catch (const std::system_error& e) {
                if (core::windows_registry::isNotFound(e.code())) {
                    return std::nullopt; // the key has no default value
                }
                throw;
            }
        });
    }

private:
    template <typename Read>
    static auto read(const std::string& key, Read&& readKey)
    {
        try {
            const core::windows_registry::Key k(core::windows_registry::Root::localMachine, key);
            return readKey(k);
        } catch (const std::system_error& e) {
            if (core::windows_registry::isNotFound(e.code())) {
                throw RegistryError(kRegistryKeyNotFound);
            }
            throw RegistryError(e.what());
        }
    }
};
#endif

std::vector<std::string> usualInstallExecutables()
{
    return {"/usr/bin/blender",
            "/usr/local/bin/blender",
            "/opt/blender/blender",
            "/snap/bin/blender",
            "/Applications/Blender.app/Contents/MacOS/Blender"};
}

} // namespace

PathBlenderRegistry::PathBlenderRegistry(std::string pathVariable, std::vector<std::string> usualExecutables)
    : m_path(std::move(pathVariable)), m_usual(std::move(usualExecutables))
{}

std::vector<std::string> PathBlenderRegistry::valueNames(const std::string&) const
{
    // No installer registers a ProgID for .blend files here.
    throw RegistryError(kRegistryKeyNotFound);
}

std::optional<std::string> PathBlenderRegistry::defaultValue(const std::string& key) const
{
    if (key != kLegacyCommandKey) {
        throw RegistryError(kRegistryKeyNotFound);
    }
    const QStringList dirs = QString::fromStdString(m_path).split(QDir::listSeparator(), Qt::SkipEmptyParts);
    for (const QString& dir : dirs) {
        const QFileInfo candidate(QDir(dir).filePath(QStringLiteral("blender")));
        if (candidate.isFile() && candidate.isExecutable()) {
            // Shaped like the installer's command, so it takes the same parsing.
            return "\"" + candidate.absoluteFilePath().toStdString() + "\" \"%1\"";
        }
    }
    for (const std::string& usual : m_usual) {
        const QFileInfo candidate(QString::fromStdString(usual));
        if (candidate.isFile() && candidate.isExecutable()) {
            return "\"" + usual + "\" \"%1\"";
        }
    }
    throw RegistryError(kRegistryKeyNotFound);
}

std::unique_ptr<BlenderRegistry> makePlatformRegistry()
{
#ifdef Q_OS_WIN
    return std::make_unique<WindowsRegistry>();
#else
    return std::make_unique<PathBlenderRegistry>(qEnvironmentVariable("PATH").toStdString(), usualInstallExecutables());
#endif
}

const core::Provider<BlenderRegistry> blenderRegistryProvider{
    "blenderRegistryProvider", core::Lifetime::keepAlive, [](core::Ref&) { return makePlatformRegistry(); }};

} // namespace qh::blender
