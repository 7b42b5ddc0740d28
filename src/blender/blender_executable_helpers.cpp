/*
 * Finds the installed and the latest add-on versions and supplies the Python programs that Blender
 * runs. For the installed one, isBlenderPluginInstalled() runs probeProgram() and
 * findInstalledVersionText() picks the version out of the printed lines. For the latest ones,
 * getPluginLatestVersion() downloads index.json and hands it to parseIndex(). A refused,
 * unreachable or malformed index is logged and answered with two empty values, whereas a failed
 * Blender run is not caught here and reaches the caller.
 */
#include "blender/blender_executable_helpers.h"

#include "blender/addon_repository.h"
#include "blender/blender_process.h"
#include "core/json.h"
#include "core/logger.h"

#include <QCoroSignal>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <memory>
#include <regex>
#include <stdexcept>

QH_LOGGER("blender_executable_helpers");

namespace qh::blender {

namespace {

std::string versionText(const std::optional<core::SemVer>& v)
{
    return v ? v->toString() : std::string("null");
}

} // namespace

// Answers the quorvel_link version first and the quorvel_asset_prep version second; an id the
// index does not list stays empty. Entries without a text id and entries of other packages are
// skipped, but a bad version on either known id throws and so discards the whole index.
std::pair<std::optional<core::SemVer>, std::optional<core::SemVer>>
BlenderExecutableHelpers::parseIndex(const std::string& body)
{
    const core::Json index = core::Json::parse(body);
    if (!index.is_object() || !index.contains("data") || !index.at("data").is_array()) {
        throw std::runtime_error("index.json holds no \"data\" list");
    }
    std::optional<core::SemVer> link;
    std::optional<core::SemVer> assetPrep;
    for (const core::Json& entry : index.at("data")) {
        if (!entry.is_object() || !entry.contains("id") || !entry.at("id").is_string()) {
            continue;
        }
        const std::string id = entry.at("id").get<std::string>();
        if (id != "quorvel_link" && id != "quorvel_asset_prep") {
            continue;
        }
        if (!entry.contains("version") || !entry.at("version").is_string()) {
            throw std::runtime_error("the version of " + id + " is not text");
        }
        const core::SemVer version = core::SemVer::parse(entry.at("version").get<std::string>());
        // A repeated id: the later entry wins.
        (id == "quorvel_link" ? link : assetPrep) = version;
    }
    return {link, assetPrep};
}

QCoro::Task<std::pair<std::optional<core::SemVer>, std::optional<core::SemVer>>>
BlenderExecutableHelpers::getPluginLatestVersion(QString baseUrl)
{
    const QUrl url(baseUrl + QStringLiteral("/index.json"));
    if (!isAllowedAddonUrl(url)) {
        logger.severe("Error fetching index.json: refused the repository " + url.toDisplayString().toStdString()
                      + ": add-ons come over https or from a loopback address only");
        co_return std::pair<std::optional<core::SemVer>, std::optional<core::SemVer>>{};
    }
    auto manager = std::make_unique<QNetworkAccessManager>();
    // Redirects would leave the checked URL behind.
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    QNetworkRequest request(url);
    // Declared after the manager so that it is destroyed first. The manager is the reply's parent
    // and would delete it, leaving this pointer to delete it a second time.
    std::unique_ptr<QNetworkReply> reply(manager->get(request));
    // If the reply has already finished, its signal will not come again and awaiting it would
    // hang.
    if (!reply->isFinished()) {
        co_await qCoro(reply.get(), &QNetworkReply::finished);
    }
    // Without an HTTP answer the attribute is missing and toInt() gives 0.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Qt also reports an error for answers such as 404, so the zero status is what singles out a
    // failed connection. A 404 goes on to the next check and is logged with its number.
    if (reply->error() != QNetworkReply::NoError && status == 0) {
        logger.severe("Error fetching index.json: " + reply->errorString().toStdString());
        co_return std::pair<std::optional<core::SemVer>, std::optional<core::SemVer>>{};
    }
    // Redirects end here too: a 302 is not followed and yields no versions.
    if (status != 200) {
        logger.warning("Failed to fetch index.json: " + std::to_string(status));
        co_return std::pair<std::optional<core::SemVer>, std::optional<core::SemVer>>{};
    }
    std::pair<std::optional<core::SemVer>, std::optional<core::SemVer>> versions;
    try {
        versions = parseIndex(reply->readAll().toStdString());
    } catch (const std::exception& e) {
        logger.severe(std::string("Error fetching index.json: ") + e.what());
        co_return std::pair<std::optional<core::SemVer>, std::optional<core::SemVer>>{};
    }
    logger.fine("linkPluginLatestVersion=" + versionText(versions.first));
    logger.fine("assetPrepPluginLatestVersion=" + versionText(versions.second));
    logger.finest("Successfully fetched index.json from " + url.host().toStdString());
    co_return versions;
}

// Python prints a version tuple with parentheses and commas, so an add-on appears as a line like
// Quorvel Link (1, 2, 0). findInstalledVersionText() depends on exactly this shape.
QString BlenderExecutableHelpers::probeProgram()
{
    return QStringLiteral("import addon_utils\n"
                          "for mod in addon_utils.modules():\n"
                          "    print(mod.bl_info.get(\"name\"), mod.bl_info.get(\"version\"))");
}

// The program looks the repository up again after adding it, because the operator does not return
// the new entry. It uninstalls before it installs, so one program serves both a first install and
// an update, and it saves the preferences last so that the repository entry outlives this Blender
// process. arg() fills both places of %1 without escaping, so packageId must be a plain identifier
// such as quorvel_link.
QString BlenderExecutableHelpers::installProgram(const QString& packageId)
{
    // The repository URL arrives after "--" on Blender's command line.
    return QStringLiteral("import bpy\n"
                          "import sys\n"
                          "url = sys.argv[sys.argv.index(\"--\") + 1]\n"
                          "def find_repo():\n"
                          "    for repo in bpy.context.preferences.extensions.repos:\n"
                          "        if repo.remote_url == url:\n"
                          "            return repo\n"
                          "    return None\n"
                          "repo = find_repo()\n"
                          "if repo is None:\n"
                          "    bpy.ops.preferences.extension_repo_add(remote_url=url)\n"
                          "    repo = find_repo()\n"
                          "bpy.ops.extensions.package_uninstall(pkg_id=\"%1\", repo_directory=repo.directory)\n"
                          "bpy.ops.extensions.package_install(pkg_id=\"%1\", repo_directory=repo.directory)\n"
                          "bpy.ops.wm.save_userpref()")
        .arg(packageId);
}

std::optional<std::string> BlenderExecutableHelpers::findInstalledVersionText(const std::string& output,
                                                                              const std::string& name)
{
    // The name becomes part of the expression as it stands, so it must hold no special regex
    // characters; both display names are just letters and spaces. "Quorvel Link (1, 2, 0)" yields
    // 1.2.0, while a tuple of two or four numbers does not match.
    const std::regex pattern(name + R"( \((\d+), (\d+), (\d+)\))");
    std::smatch m;
    if (!std::regex_search(output, m, pattern)) {
        return std::nullopt;
    }
    return m[1].str() + "." + m[2].str() + "." + m[3].str();
}

// The parameters are taken by value because name is used after the await, when a reference to the
// caller's string might have expired. No value means that the name was not found with a three-part
// version or that the version did not parse.
QCoro::Task<std::optional<core::SemVer>> BlenderExecutableHelpers::isBlenderPluginInstalled(std::string name,
                                                                                            std::string executable)
{
    const BlenderOutput out = co_await runBlender(
        QString::fromStdString(executable), {QStringLiteral("-b"), QStringLiteral("--python-expr"), probeProgram()});
    logger.finest(out.standardOutput);
    const std::optional<std::string> text = findInstalledVersionText(out.standardOutput, name);
    if (!text) {
        logger.warning(name + " version not found");
        co_return std::nullopt;
    }
    logger.info(name + " version: " + *text);
    try {
        co_return core::SemVer::parse(*text);
    } catch (const std::exception& e) {
        logger.severe(e.what());
        co_return std::nullopt;
    }
}

} // namespace qh::blender
