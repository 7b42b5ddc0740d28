/*
 * Answers the Blender command lines that ask for the version, list add-ons or install one, without
 * running any Python. pythonExpression() looks at the text of the expression and passes it to the
 * probe or the install, which check it and print what Blender would. The install really downloads
 * the package index and archive and then records the version in a JSON state file; a later probe
 * reads that file through installedAddons(). Environment variables set the versions, the state
 * file's path and a forced install failure. Findings go into the CheckReport, whose finish calls
 * supply each command's return value.
 */
#include "blender_commands.h"

#include "check_report.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

namespace qh::fakeblender {

namespace {

// One add-on under its three keys: id is used in the repository index and the state file, name is
// what the probe prints, and variable is the environment variable that supplies a version when the
// state file has no entry.
struct KnownAddon {
    const char* id;
    const char* name;
    const char* variable;
};

constexpr KnownAddon kAddons[] = {
    {"quorvel_link", "Quorvel Link", "FAKE_BLENDER_LINK_VERSION"},
    {"quorvel_asset_prep", "Quorvel Asset Preparation", "FAKE_BLENDER_ASSET_PREP_VERSION"},
};

// Compared character by character, line breaks and indentation included. A different text only
// brings a warning, and the probe is still answered.
const QString kProbeExpression = QStringLiteral(
    "import addon_utils\nfor mod in addon_utils.modules():\n    print(mod.bl_info.get(\"name\"), mod.bl_info.get(\"version\"))");

// An empty variable counts the same as an unset one.
QString blenderVersion()
{
    const QString v = qEnvironmentVariable("FAKE_BLENDER_VERSION");
    return v.isEmpty() ? QStringLiteral("4.4.3") : v;
}

QString header()
{
    return QStringLiteral("Blender %1 (hash 4f5e6d7c8b9a built 2025-04-29 01:23:45)").arg(blenderVersion());
}

// Exactly three groups of digits: "4.4.3" passes, while "1.2" and "1.2.3-beta" do not. tupleOf()
// and the probe's output rely on this form.
bool isVersionText(const QString& v)
{
    static const QRegularExpression re(QStringLiteral("^\\d+\\.\\d+\\.\\d+$"));
    return re.match(v).hasMatch();
}

// Writes a version the way Python prints a tuple, so "1.2.3" becomes "(1, 2, 3)".
QString tupleOf(const QString& version)
{
    return u'(' + version.split(u'.').join(QStringLiteral(", ")) + u')';
}

// The state file as a JSON object of package id -> version; missing is empty.
bool readState(CheckReport& report, QJsonObject* state)
{
    const QString path = qEnvironmentVariable("FAKE_BLENDER_STATE");
    *state = {};
    // No path or no file yet is the normal start before a first install, so it succeeds with an
    // empty state. The state was cleared above, so a failed read leaves it empty too.
    if (path.isEmpty() || !QFile::exists(path)) {
        return true;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        report.fail(QStringLiteral("state file"), QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        return false;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    // Covers broken JSON as well as valid JSON of another kind, such as an array: in both cases
    // the document holds no object.
    if (!doc.isObject()) {
        report.fail(
            QStringLiteral("state file"),
            QStringLiteral("%1 is not a JSON object of package ids and versions: %2").arg(path, error.errorString()));
        return false;
    }
    *state = doc.object();
    return true;
}

bool isLoopbackHost(const QString& host)
{
    if (host == QLatin1String("localhost")) {
        return true;
    }
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

// A GET with a time limit, answered through the callback.
void fetch(QNetworkAccessManager& nam, const QUrl& url, std::function<void(int, QByteArray, QString)> done)
{
    QNetworkRequest request(url);
    // In milliseconds. A stalled transfer is aborted and still ends in finished, so the callback
    // runs and the event loop in install() cannot wait forever.
    request.setTransferTimeout(10000);
    QNetworkReply* reply = nam.get(request);
    // Copies the callback, because fetch() returns long before the reply is finished.
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done] {
        // Deletion waits for the event loop, so the reply can still be read in the lines below.
        reply->deleteLater();
        // Without any HTTP answer the attribute is empty and the status becomes 0; the error text
        // then tells what happened.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        done(status, reply->readAll(), reply->error() == QNetworkReply::NoError ? QString() : reply->errorString());
    });
}

// Works in stages: the expression, the repository URL, the index, the archive with its hash, and
// last the state file. Nothing is recorded until the download has passed, so a failure on the way
// leaves the state file as it was.
int install(CheckReport& report, const QString& expression, const QStringList& scriptArguments)
{
    report.print(header());
    static const QRegularExpression urlInside(QStringLiteral("[A-Za-z][A-Za-z0-9+.-]*://"));
    if (urlInside.match(expression).hasMatch()) {
        report.warn(QStringLiteral(
            "warning: the install expression holds a URL; the repository URL must come through sys.argv"));
        report.fail(QStringLiteral("install expression"), QStringLiteral("a URL is spliced into the Python source"));
        return report.finishWith(2);
    }
    // Takes the arguments up to the first closing parenthesis. From package_install(repo_index=0,
    // pkg_id="quorvel_link") the second pattern then captures quorvel_link; its \1 demands the
    // same quote at both ends, and a variable in place of the literal does not match.
    static const QRegularExpression call(QStringLiteral("package_install\\s*\\(([^)]*)\\)"));
    static const QRegularExpression pkgId(QStringLiteral("pkg_id\\s*=\\s*([\"'])([A-Za-z0-9_]+)\\1"));
    const QRegularExpressionMatch callMatch = call.match(expression);
    // When the first match failed, captured(1) is empty and this one fails too, so both can be
    // tested together below.
    const QRegularExpressionMatch idMatch = pkgId.match(callMatch.captured(1));
    if (!callMatch.hasMatch() || !idMatch.hasMatch()) {
        report.fail(QStringLiteral("install expression"),
                    QStringLiteral("package_install(...) names no literal pkg_id"));
        return report.finish();
    }
    const QString id = idMatch.captured(2);
    QStringList missing;
    qsizetype last = -1;
    bool ordered = true;
    for (const char* step : {"import bpy",
                             "remote_url",
                             "extension_repo_add",
                             "package_uninstall",
                             "package_install",
                             "save_userpref",
                             "sys.argv"}) {
        const qsizetype at = expression.indexOf(QLatin1String(step));
        if (at < 0) {
            missing.append(QLatin1String(step));
        }
    }
    // Only these four have a required order; the other texts just have to occur. Each must be
    // found further on than the one before: positions 40, 90, 150 and 200 pass, but an uninstall
    // at 90 after a repository step at 120 does not. A missing step gives -1, which is never
    // greater than last, and the message then names what is missing.
    for (const char* step : {"extension_repo_add", "package_uninstall", "package_install", "save_userpref"}) {
        const qsizetype at = expression.indexOf(QLatin1String(step));
        ordered = ordered && at > last;
        last = std::max(last, at);
    }
    // A failed expectation does not end the install: the URL check and the download still follow.
    report.expect(missing.isEmpty() && ordered,
                  QStringLiteral("install expression"),
                  missing.isEmpty()
                      ? QStringLiteral("the steps are out of order (repository, uninstall, install, save preferences)")
                      : QStringLiteral("it lacks %1").arg(missing.join(QStringLiteral(", "))));

    // value(0) yields an empty string when no arguments were given, which gets its own message
    // below.
    const QString urlText = scriptArguments.value(0);
    const QUrl base(urlText, QUrl::StrictMode);
    const bool https = base.scheme() == QLatin1String("https");
    const bool loopbackHttp = base.scheme() == QLatin1String("http") && isLoopbackHost(base.host());
    if (urlText.isEmpty()) {
        report.fail(QStringLiteral("repository URL"), QStringLiteral("no URL follows \"--\""));
        return report.finish();
    }
    // "/index.json" is appended to this text as it stands. A base ending in /repo gives
    // /repo/index.json, but /repo/ would give /repo//index.json, and after a query the addition
    // would land inside the query.
    if (!base.isValid() || (!https && !loopbackHttp) || urlText.endsWith(u'/') || base.hasQuery()) {
        report.print(QStringLiteral("Error: refusing the repository \"%1\"").arg(urlText));
        report.fail(
            QStringLiteral("repository URL"),
            QStringLiteral("\"%1\" is not an https URL (or http on loopback) without a trailing slash").arg(urlText));
        report.print(QStringLiteral("Blender quit"));
        return report.finish();
    }
    report.ok(QStringLiteral("repository URL"));
    // Forces a failure after all checks of the input. No check is marked as failed here; the
    // outcome shows in the printed traceback.
    if (qEnvironmentVariable("FAKE_BLENDER_INSTALL_FAIL") == QLatin1String("1")) {
        report.print(QStringLiteral("Traceback (most recent call last):"));
        report.print(QStringLiteral("  File \"<string>\", line 12, in <module>"));
        report.print(QStringLiteral("RuntimeError: Error: Package \"%1\" could not be installed").arg(id));
        report.print(QStringLiteral("Blender quit"));
        return report.finish();
    }

    // The callbacks below hold references to these locals, which works because exec() keeps this
    // function from returning until one of them calls quit(). Every path through the callbacks
    // must therefore reach quit() or start the second fetch.
    QNetworkAccessManager nam;
    QEventLoop loop;
    QString error;
    QString version;
    const QUrl indexUrl(urlText + QStringLiteral("/index.json"));
    fetch(nam, indexUrl, [&](int status, const QByteArray& body, const QString& netError) {
        // Qt reports statuses such as 404 as errors with their own text, so the bare status is
        // left for answers like 204 that are no error but bring no index.
        if (!netError.isEmpty() || status != 200) {
            error = QStringLiteral("cannot read %1: %2")
                        .arg(indexUrl.toString(QUrl::RemoveQuery),
                             netError.isEmpty() ? QStringLiteral("status %1").arg(status) : netError);
            loop.quit();
            return;
        }
        const QJsonArray data = QJsonDocument::fromJson(body).object().value(QStringLiteral("data")).toArray();
        QJsonObject entry;
        // Runs through the whole list, so the last of several entries with the same id is used. An
        // index that does not parse gives an empty list and ends as a missing package.
        for (const QJsonValue& v : data) {
            if (v.toObject().value(QStringLiteral("id")).toString() == id) {
                entry = v.toObject();
            }
        }
        version = entry.value(QStringLiteral("version")).toString();
        if (entry.isEmpty() || !isVersionText(version)) {
            error = QStringLiteral("the repository has no package \"%1\" with a version").arg(id);
            loop.quit();
            return;
        }
        // A relative archive_url is taken from the index's folder: pkg/a.zip beside
        // /repo/index.json becomes /repo/pkg/a.zip. An absolute one stays as it is.
        const QUrl archive = indexUrl.resolved(QUrl(entry.value(QStringLiteral("archive_url")).toString()));
        const QString hash = entry.value(QStringLiteral("archive_hash")).toString();
        // hash is copied because it belongs to the outer callback, which has returned by the time
        // the archive arrives. Everything else captured lives in install().
        fetch(nam, archive, [&, hash](int archiveStatus, const QByteArray& zip, const QString& archiveError) {
            const QString actual = QStringLiteral("sha256:")
                                   + QString::fromLatin1(
                                       QCryptographicHash::hash(zip, QCryptographicHash::Sha256).toHex());
            if (!archiveError.isEmpty() || archiveStatus != 200) {
                error = QStringLiteral("cannot download the package \"%1\"").arg(id);
            } else if (!hash.isEmpty() && hash != actual) {
                error = QStringLiteral("the package \"%1\" does not match its hash").arg(id);
            }
            loop.quit();
        });
    });
    loop.exec();
    if (!error.isEmpty()) {
        report.print(QStringLiteral("Error: ") + error);
        report.print(QStringLiteral("Blender quit"));
        return report.finish();
    }
    QJsonObject state;
    // Reads the existing entries first, so that writing this package's version keeps those of the
    // others.
    if (!readState(report, &state)) {
        return report.finish();
    }
    const QString statePath = qEnvironmentVariable("FAKE_BLENDER_STATE");
    if (!statePath.isEmpty()) {
        state.insert(id, version);
        // QSaveFile writes to a temporary file and replaces the real one on commit(), so a failure
        // in any of the three steps leaves the old state intact.
        QSaveFile file(statePath);
        if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(state).toJson()) < 0 || !file.commit()) {
            report.fail(QStringLiteral("state file"), QStringLiteral("cannot write %1").arg(statePath));
            return report.finish();
        }
    }
    report.print(QStringLiteral("STATUS Installed \"%1\"").arg(id));
    report.print(QStringLiteral("Blender quit"));
    return report.finish();
}

// Prints its list only after the installed versions have been read without a fault; otherwise it
// ends before the header.
int probe(CheckReport& report, const QString& expression)
{
    if (expression != kProbeExpression) {
        report.warn(QStringLiteral("warning: the add-on probe differs from the three expected lines"));
    }
    QList<QPair<QString, QString>> installed;
    if (!BlenderCommands::installedAddons(report, &installed)) {
        return report.finish();
    }
    report.print(header());
    // This line and the one after the loop stand for unrelated add-ons, so a caller has to find
    // its own by name and not by position.
    report.print(QStringLiteral("Node Wrangler (3, 54, 0)"));
    for (const KnownAddon& addon : kAddons) {
        for (const auto& [id, version] : installed) {
            if (id == QLatin1String(addon.id)) {
                report.print(QLatin1String(addon.name) + u' ' + tupleOf(version));
            }
        }
    }
    report.print(QStringLiteral("Import Export Helpers (1, 1, 0)"));
    report.print(QStringLiteral("Blender quit"));
    return report.finish();
}

} // namespace

// Adds the installed add-ons in the order of kAddons and does not clear the list first. On false,
// entries found before the faulty one may already be in it.
bool BlenderCommands::installedAddons(CheckReport& report, QList<QPair<QString, QString>>* addons)
{
    QJsonObject state;
    if (!readState(report, &state)) {
        return false;
    }
    for (const KnownAddon& addon : kAddons) {
        const QString id = QLatin1String(addon.id);
        // The state file wins over the environment, so a version recorded by an install replaces
        // the preset one. An entry that is empty or not a string also wins: it reads as an empty
        // version, and the add-on counts as not installed.
        const QString version = state.contains(id) ? state.value(id).toString() : qEnvironmentVariable(addon.variable);
        if (version.isEmpty()) {
            continue;
        }
        if (!isVersionText(version)) {
            report.fail(QStringLiteral("installed version"),
                        QStringLiteral("\"%1\" of %2 is not a.b.c").arg(version, id));
            return false;
        }
        addons->append({id, version});
    }
    return true;
}

// The build date, time and hash repeat those in header(); change them in both places. Only the
// version number follows the environment.
int BlenderCommands::version(CheckReport& report)
{
    report.print(QStringLiteral("Blender ") + blenderVersion());
    report.print(QStringLiteral("\tbuild date: 2025-04-29"));
    report.print(QStringLiteral("\tbuild time: 01:23:45"));
    report.print(QStringLiteral("\tbuild commit date: 2025-04-28"));
    report.print(QStringLiteral("\tbuild commit time: 18:02"));
    report.print(QStringLiteral("\tbuild hash: 4f5e6d7c8b9a"));
    report.print(QStringLiteral("\tbuild branch: stand-in"));
    report.print(QStringLiteral("\tbuild platform: Linux"));
    report.print(QStringLiteral("\tbuild type: Release"));
    return report.finish();
}

int BlenderCommands::pythonExpression(CheckReport& report, const QString& expression,
                                      const QStringList& scriptArguments)
{
    // The probe is tested first, so an expression that mentions both addon_utils and
    // package_install is treated as a probe.
    if (expression.contains(QStringLiteral("addon_utils"))) {
        return probe(report, expression);
    }
    if (expression.contains(QStringLiteral("package_install"))) {
        return install(report, expression, scriptArguments);
    }
    report.print(header());
    report.fail(QStringLiteral("python expression"), QStringLiteral("neither the add-on probe nor the add-on install"));
    report.print(QStringLiteral("Blender quit"));
    return report.finishWith(1);
}

} // namespace qh::fakeblender
