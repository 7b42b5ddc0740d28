#include "blender/blender_registry.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

namespace qh::blender {

namespace {

constexpr const char* kLegacyCommandKey = "SOFTWARE\\Classes\\blendfile\\shell\\open\\command";

#ifdef Q_OS_WIN
// Value names come in the registry's order; the default value is QSettings' "Default".
class WindowsRegistry final : public BlenderRegistry {
public:
    std::vector<std::string> valueNames(const std::string& key) const override
    {
        requireKey(key);
        QSettings settings(QStringLiteral("HKEY_LOCAL_MACHINE\\") + QString::fromStdString(key),
                           QSettings::NativeFormat);
        std::vector<std::string> out;
        for (const QString& name : settings.childKeys()) {
            out.push_back(name.toStdString());
        }
        return out;
    }

    std::optional<std::string> defaultValue(const std::string& key) const override
    {
        requireKey(key);
        QSettings settings(QStringLiteral("HKEY_LOCAL_MACHINE\\") + QString::fromStdString(key),
                           QSettings::NativeFormat);
        const QVariant v = settings.value(QStringLiteral("Default"));
        if (v.typeId() != QMetaType::QString) {
            return std::nullopt;
        }
        return v.toString().toStdString();
    }

private:
    static void requireKey(const std::string& key)
    {
        const QString k = QString::fromStdString(key);
        const int cut = k.lastIndexOf(QLatin1Char('\\'));
        QSettings parent(QStringLiteral("HKEY_LOCAL_MACHINE\\") + k.left(cut), QSettings::NativeFormat);
        if (!parent.childGroups().contains(k.mid(cut + 1), Qt::CaseInsensitive)) {
            throw RegistryError(kRegistryKeyNotFound);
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
