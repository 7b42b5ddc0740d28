// REST under /composable-api/v2/, /render-api/v2/, /creator-api/v2/ and
// /workspace-api/v1/: POST only, a bearer ID token, the caller's
// correlation id passed on to the events a change pushes.

#include "local_service_p.h"

#include "core/files/path_text.h"
#include "hdiff/patcher.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QThreadPool>
#include <QTimer>

#include <map>

#include <exception>
#include <filesystem>

namespace qh::localservice {

namespace {

// The HTTP status and the code in the body are separate because they can differ: a lack of render
// tokens is answered with status 402 and code 40201.
HttpResponse errorRecord(int status, const std::string& message, int code)
{
    return HttpResponse::json(status, dumpJson(backendError(message, code)));
}

// How long a rebuilt version stays in testing before it becomes default.
constexpr int kTestingMs = 200;

std::filesystem::path fsPath(const QString& path)
{
    return core::toPath(path);
}

// The stored file behind a record's "@url:<id>" placeholder.
QString storedPath(const Store& store, const Json& placeholder)
{
    // A value that is not a string, such as the null default the callers pass, becomes an empty
    // text and so an empty path.
    const std::string text = placeholder.is_string() ? placeholder.get<std::string>() : std::string();
    if (!text.starts_with("@url:")) {
        return {};
    }
    // The marker is 5 characters long, so "@url:abc" looks up "abc". An unknown id also gives an
    // empty path.
    auto it = store.files.find(text.substr(5));
    return it == store.files.end() ? QString() : it->second.path;
}

// Everything the rebuild needs, copied out of the store beforehand. The worker thread reads only
// this and never the store, which may change meanwhile.
struct RebuildPlan {
    QString previousFinal; // empty: rebuild it from the chain first
    QString base;          // the previous version's chain
    std::vector<QString> deltas;
    QString delta;        // the uploaded one
    QString previousOut;  // where a rebuilt previous final goes
    QString out;          // the new final
    std::string expected; // blend_final_checksum
};

// previousFinal can be set even when matched is false: the previous archive may have been rebuilt
// before the new delta failed. The error is filled whenever matched is false.
struct RebuildResult {
    bool matched = false;
    QString previousFinal; // when it had to be rebuilt
    std::string error;
};

// Runs on a pool thread. It gets the previous final archive, from the kept file or from the chain,
// applies the uploaded delta and compares the checksum. Standard exceptions end up in the result's
// error, so the caller has one path for success and failure.
RebuildResult runRebuild(const RebuildPlan& plan)
{
    RebuildResult result;
    try {
        QString previous = plan.previousFinal;
        if (previous.isEmpty()) {
            if (plan.base.isEmpty()) {
                throw std::runtime_error("the previous version has no archive chain");
            }
            // The intermediate archives get their own names, and only a complete one is renamed to
            // previousOut. With two deltas the files are .step0, .step1 and .step2, and the last
            // is renamed.
            QString current = plan.previousOut + QStringLiteral(".step0");
            qh::hdiff::PatchFileOptions options;
            // Lets a step replace a file of the same name left by an earlier run.
            options.overwrite = true;
            // The base has no archive before it, so it is unpacked against nothing; each delta is
            // then applied to the output of the step before.
            qh::hdiff::patchFile(std::nullopt, fsPath(plan.base), fsPath(current), options);
            int step = 0;
            for (const QString& d : plan.deltas) {
                const QString next = plan.previousOut + QStringLiteral(".step%1").arg(++step);
                qh::hdiff::patchFile(fsPath(current), fsPath(d), fsPath(next), options);
                // The input is no longer needed once the next archive exists, so no more than two
                // steps take up disk space at a time.
                QFile::remove(current);
                current = next;
            }
            // QFile::rename does not overwrite, so a file already at the target has to go first.
            QFile::remove(plan.previousOut);
            if (!QFile::rename(current, plan.previousOut)) {
                throw std::runtime_error("cannot keep the previous final archive");
            }
            previous = plan.previousOut;
            // Recorded before the new delta is tried, so the rebuilt archive can be reused even if
            // that delta fails.
            result.previousFinal = previous;
        }
        QCryptographicHash md5(QCryptographicHash::Md5);
        qh::hdiff::PatchFileOptions options;
        options.overwrite = true;
        // Hashes the output while it is written, which saves reading the finished archive a second
        // time.
        options.onOutput = [&md5](const std::uint8_t* data, std::size_t size) {
            md5.addData(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
        };
        qh::hdiff::patchFile(fsPath(previous), fsPath(plan.delta), fsPath(plan.out), options);
        // The comparison is between texts, so the expected checksum must be base64 of the MD5 too;
        // the same hash written as hex would not match.
        const std::string computed = md5.result().toBase64().toStdString();
        result.matched = computed == plan.expected;
        if (!result.matched) {
            result.error = "The rebuilt scene does not match: checksum " + computed + " != " + plan.expected;
            // An archive with the wrong checksum must not remain under the new version's name. The
            // error path below removes a partly written one for the same reason.
            QFile::remove(plan.out);
        }
    } catch (const std::exception& e) {
        // Failures while rebuilding the previous archive arrive here as well, with their own text
        // after this prefix.
        result.error = std::string("The uploaded delta cannot be applied: ") + e.what();
        QFile::remove(plan.out);
    }
    return result;
}

} // namespace

// Gathers the plan from the store, runs it on a pool thread and hands the outcome to
// finishSavedScene on the application's thread. Both versions must already be stored, with the
// uploaded delta as the last one in the new version's chain.
void LocalService::Impl::rebuildSavedScene(qint64 fromId, qint64 newId, const std::string& correlationId)
{
    const Json& from = store.versions[fromId];
    const Json& next = store.versions[newId];
    const Json& chain = from["composable_type"]["scene_type"]["blend_scene_status"];
    const Json& nextChain = next["composable_type"]["scene_type"]["blend_scene_status"];
    RebuildPlan plan;
    // The kept archive spares replaying the chain. Its file is checked because the entry alone
    // does not prove it is still there; if it is gone, previousFinal stays empty and runRebuild
    // starts from the base.
    if (auto it = finalArchives.find(fromId); it != finalArchives.end() && QFile::exists(it->second)) {
        plan.previousFinal = it->second;
    }
    plan.base = storedPath(store, chain.value("blend_src_download_url", Json()));
    for (const Json& d : chain.value("blend_deltas", Json::array())) {
        plan.deltas.push_back(storedPath(store, d.value("delta_download_url", Json())));
    }
    // handleRest appended the uploaded delta to the new version's chain, so it is the last entry.
    // The deltas gathered above come from the previous version and do not include it.
    plan.delta = storedPath(store, nextChain["blend_deltas"].back().value("delta_download_url", Json()));
    const QString folder = QDir(dataDir).filePath(QStringLiteral("work/finals"));
    QDir().mkpath(folder);
    // Named by version id, so the two outputs differ. This path is written only when no kept
    // archive was found.
    plan.previousOut = QDir(folder).filePath(QStringLiteral("%1.tar").arg(fromId));
    plan.out = QDir(folder).filePath(QStringLiteral("%1.tar").arg(newId));
    plan.expected = nextChain.value("blend_final_checksum", std::string());

    const std::string uid = next["uid"].get<std::string>();
    // Becomes null if the service is destroyed while the worker runs. It is tested only in the
    // queued call below, not on the worker thread.
    QPointer<LocalService> service(q);
    // All captures are copies, because the references into the store used above may not outlive
    // this call.
    QThreadPool::globalInstance()->start([plan, service, fromId, newId, uid, correlationId] {
        RebuildResult result = runRebuild(plan);
        // Queued on the application object, not on the service, which may be gone by then. The
        // store is thus changed on the application's thread and not from the pool.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [service, fromId, newId, uid, correlationId, result, out = plan.out] {
                if (!service) {
                    return;
                }
                Impl& self = *service->d;
                // A reset in the meantime may have given the id to another version.
                if (!self.store.versions.contains(newId) || self.store.versions[newId]["uid"] != uid) {
                    return;
                }
                // Kept whether or not the new delta matched, so the next save from the same
                // version needs one patch instead of the whole chain.
                if (!result.previousFinal.isEmpty()) {
                    self.finalArchives[fromId] = result.previousFinal;
                }
                // An empty path tells finishSavedScene that the build failed; the error text is
                // used only in that case.
                self.finishSavedScene(newId, uid, correlationId, result.matched ? out : QString(), result.error);
            },
            Qt::QueuedConnection);
    });
}

// Ends a rebuild. A failure marks the version as failed and releases the composable; a success
// passes through the testing stage and then makes the version current. Each change is stored
// before it is published, since the publish methods read the store.
void LocalService::Impl::finishSavedScene(qint64 newId, const std::string& uid, const std::string& correlationId,
                                          const QString& final, const std::string& error)
{
    Json& built = store.versions[newId];
    const qint64 composableId = built["composable_id"].get<qint64>();
    if (final.isEmpty()) {
        built["status"] = {{"error", "SceneBuildComposableVersionFailed"},
                           {"message", error},
                           {"stack_trace", nullptr},
                           {"status_type", "FailedComposableVersionStatus"}};
        built["updated_at"] = isoNow();
        publishVersion(newId, correlationId, {{"status", built["status"]}, {"updated_at", built["updated_at"]}});
        if (store.composables.contains(composableId)) {
            Json& owner = store.composables[composableId];
            // Only the updating id is cleared. The current id is left alone, so after a failed
            // save the scene stays on the version it had.
            owner["updating_composable_version_id"] = nullptr;
            owner["updated_at"] = built["updated_at"];
            publishComposable(composableId,
                              correlationId,
                              {{"updating_composable_version_id", nullptr}, {"updated_at", owner["updated_at"]}});
        }
        return;
    }
    // Lets a later save based on this version start from the finished archive.
    finalArchives[newId] = final;
    built["status"] = {{"stage", "TestingComposableBuildingStage"}, {"status_type", "BuildingComposableVersionStatus"}};
    built["updated_at"] = isoNow();
    publishVersion(newId, correlationId, {{"status", built["status"]}, {"updated_at", built["updated_at"]}});
    // The timer is tied to q, so it does not fire once the service is destroyed. The lambda takes
    // ids, not the built reference, and looks the records up again because they may be replaced
    // while it waits.
    QTimer::singleShot(kTestingMs, q, [this, newId, uid, composableId, correlationId] {
        if (!store.versions.contains(newId) || store.versions[newId]["uid"] != uid
            || !store.composables.contains(composableId)) {
            return; // reset in the meantime
        }
        // One time for both records and both events, so they agree exactly.
        const std::string done = isoNow();
        Json& tested = store.versions[newId];
        tested["status"] = {{"status_type", "DefaultComposableVersionStatus"}};
        tested["updated_at"] = done;
        Json& owner = store.composables[composableId];
        // Must come before the next line, which overwrites the current id. With version 10 current
        // and 12 new, previous becomes 10 and current 12.
        owner["previous_composable_version_id"] = owner["current_composable_version_id"];
        owner["current_composable_version_id"] = newId;
        owner["updating_composable_version_id"] = nullptr;
        owner["updated_at"] = done;
        // The version is reported ready before the composable names it as current, so a client
        // that takes events in order does not see a current version that is still building.
        publishVersion(newId, correlationId, {{"status", tested["status"]}, {"updated_at", done}});
        publishComposable(composableId,
                          correlationId,
                          {{"current_composable_version_id", newId},
                           {"previous_composable_version_id", owner["previous_composable_version_id"]},
                           {"updating_composable_version_id", nullptr},
                           {"updated_at", done}});
    });
}

// Checks in a fixed order: method, signed-in user, body, the creator's own record, permission and
// then the route. Each branch sends one answer and returns. Changes are made directly in the store
// and published, mostly ahead of the answer.
void LocalService::Impl::handleRest(const HttpRequest& req, const std::shared_ptr<Responder>& res)
{
    if (req.method != "POST") {
        res->send(errorRecord(405, "Method Not Allowed", 405));
        return;
    }
    auto user = requestUser(req, false);
    if (!user) {
        res->send(errorRecord(401, "Not authenticated", 401));
        return;
    }
    // Empty when the caller sends none; the events then carry an empty correlation id.
    const std::string correlationId = req.query.queryItemValue(QStringLiteral("correlation_id")).toStdString();
    Json body = Json::object();
    // No body counts as an empty object, so requests without parameters need not send "{}".
    // Anything else must parse as a JSON object.
    if (!req.body.isEmpty()) {
        auto parsed = parseJsonObject(req.body);
        if (!parsed) {
            res->send(errorRecord(422, "The body must be a JSON object", 422));
            return;
        }
        body = *parsed;
    }
    const QString path = req.path;
    // Answers go through render() on the way out, so the store keeps its "@url:" and "@expire"
    // placeholders.
    auto ok = [&](const Json& doc) { res->send(HttpResponse::json(200, dumpJson(render(doc)))); };
    auto notFound = [&](const char* what) { res->send(errorRecord(404, std::string(what) + " not found", 404)); };

    // Handled before the permission check below, because the second creator may read this record
    // but nothing else here. A user who is neither creator gets 404, not 403.
    if (path == QStringLiteral("/creator-api/v2/creators/me-detail")) {
        if (isSecondCreatorUser(*user)) {
            ok(store.secondCreator);
            return;
        }
        if (!isCreatorUser(*user)) {
            notFound("Creator");
            return;
        }
        ok(store.creator);
        return;
    }
    // From here on only the main creator gets through, and the code below changes the store
    // without asking again who is calling.
    if (!isCreatorUser(*user)) {
        res->send(errorRecord(403, "Not allowed", 403));
        return;
    }

    // Accepts three shapes after the kind: "detail/12" fills groups 3 and 4, "12/update" fills 5
    // and 6, and a bare "create" fills 7. Being static, the expression is compiled once.
    static const QRegularExpression routeRe(QStringLiteral(
        "^/(composable-api/v2|render-api/v2|workspace-api/v1)/"
        "(composables|composable-versions|takes|renders|workspaces)/"
        "(?:(detail|detail-ws|list-versions)/(\\d+)|(\\d+)/([a-z-]+)|(create|create-still|create-video))$"));
    const auto m = routeRe.match(path);
    if (!m.hasMatch()) {
        res->send(HttpResponse::json(404, dumpJson(Json{{"detail", "Not Found"}})));
        return;
    }
    const QString api = m.captured(1);
    const QString kind = m.captured(2);
    // Only one of the three groups is filled in a match, so the order of the tests does not
    // matter.
    const QString verb = !m.captured(3).isEmpty() ? m.captured(3) : !m.captured(6).isEmpty() ? m.captured(6) : m.captured(7);
    // The create verbs have no id, and an empty text converts to 0. A number too long for 64 bits
    // gives 0 as well.
    const qint64 id = (!m.captured(4).isEmpty() ? m.captured(4) : m.captured(5)).toLongLong();
    // The expression pairs each API with each kind, so "/render-api/v2/composables/detail/1"
    // matches it. This check leaves only the pairs that belong together.
    const bool apiMatches = (api == QStringLiteral("composable-api/v2")
                             && (kind == QStringLiteral("composables") || kind == QStringLiteral("composable-versions")))
                            || (api == QStringLiteral("render-api/v2")
                                && (kind == QStringLiteral("takes") || kind == QStringLiteral("renders")))
                            || (api == QStringLiteral("workspace-api/v1") && kind == QStringLiteral("workspaces"));
    if (!apiMatches) {
        res->send(HttpResponse::json(404, dumpJson(Json{{"detail", "Not Found"}})));
        return;
    }
    // Taken once, so the record, its delta and the composable it touches show the same time.
    const std::string t = isoNow();

    if (kind == QStringLiteral("workspaces")) {
        if (verb != QStringLiteral("detail")) {
            res->send(HttpResponse::json(404, dumpJson(Json{{"detail", "Not Found"}})));
        } else if (!store.workspaces.contains(id)) {
            notFound("Workspace");
        } else {
            ok(store.workspaces[id]);
        }
        return;
    }

    if (kind == QStringLiteral("composables")) {
        // Must precede the operator[] below, which would add an empty record for an unknown id.
        if (!store.composables.contains(id)) {
            notFound("Composable");
            return;
        }
        // A reference into the store: assignments take effect at once, so input has to be checked
        // before the first one.
        Json& c = store.composables[id];
        if (verb == QStringLiteral("detail")) {
            ok(c);
        } else if (verb == QStringLiteral("detail-ws")) {
            // The "-ws" verbs deliver the record as an event to the feed and answer the request
            // itself with an empty object.
            publish("composable-full-update", {{"correlation_id", correlationId}, {"composable", render(c)}},
                    eventContext(workspaceOfComposable(id), correlationId));
            ok(Json::object());
        } else if (verb == QStringLiteral("update")) {
            // Holds only what this request changes. Without a name in the body just updated_at
            // moves, and both events still go out.
            Json diff = Json::object();
            if (body.contains("name")) {
                if (!body["name"].is_string() || body["name"].get<std::string>().empty()) {
                    res->send(errorRecord(422, "The name must be a non-empty text", 422));
                    return;
                }
                c["name"] = body["name"];
                diff["name"] = body["name"];
            }
            c["updated_at"] = t;
            diff["updated_at"] = t;
            publishComposable(id, correlationId, diff);
            ok(c);
        } else if (verb == QStringLiteral("delete")) {
            // The record stays in the store with a deleted status, so a later detail request still
            // finds it.
            c["status"] = {{"status_type", "DeletedComposableStatus"}};
            c["updated_at"] = t;
            publishComposable(id, correlationId, {{"status", c["status"]}, {"updated_at", t}});
            ok(c);
        } else if (verb == QStringLiteral("reset-to-version")) {
            if (!body.contains("version_id") || !body["version_id"].is_number()) {
                res->send(errorRecord(422, "version_id is required", 422));
                return;
            }
            const qint64 versionId = body["version_id"].get<qint64>();
            // The version must exist and belong to this composable; one of another composable is
            // reported as not found. contains() comes first so that operator[] adds nothing.
            if (!store.versions.contains(versionId) || store.versions[versionId]["composable_id"] != id) {
                notFound("Composable version");
                return;
            }
            // A copy, not a reference, because the current id changes two lines down and the old
            // value is still needed for the delta. Going from 12 back to 10 gives previous 12 and
            // current 10.
            const Json previous = c["current_composable_version_id"];
            c["previous_composable_version_id"] = previous;
            c["current_composable_version_id"] = versionId;
            c["updated_at"] = t;
            publishComposable(id, correlationId,
                              {{"current_composable_version_id", versionId}, {"previous_composable_version_id", previous}, {"updated_at", t}});
            ok(c);
        } else {
            res->send(HttpResponse::json(404, dumpJson(Json{{"detail", "Not Found"}})));
        }
        return;
    }

    if (kind == QStringLiteral("composable-versions")) {
        // The id in this path is a composable's, so it has to be handled before the lookup among
        // the versions further down.
        if (verb == QStringLiteral("list-versions")) {
            if (!store.composables.contains(id)) {
                notFound("Composable");
                return;
            }
            Json list = Json::array();
            // New ids count upwards and the map is sorted by id, so walking it backwards lists the
            // newest versions first.
            for (auto it = store.versions.rbegin(); it != store.versions.rend(); ++it) {
                const Json& v = it->second;
                if (v["composable_id"] == id) {
                    list.push_back({{"id", v["id"]},
                                    {"uid", v["uid"]},
                                    {"updated_at", v["updated_at"]},
                                    {"created_at", v["created_at"]},
                                    {"content_version", v["content_version"]},
                                    {"status", v["status"]}});
                }
            }
            res->send(HttpResponse::json(200, dumpJson(list)));
            return;
        }
        // Comes before the version lookup because a create path has no id, and the 0 it yields
        // would be answered as not found.
        if (verb == QStringLiteral("create")) {
            // A missing or non-numeric id becomes -1 and fails the lookup below, which gives 422
            // instead of an exception from get<qint64>().
            const qint64 composableId = body.value("composable_id", Json()).is_number() ? body["composable_id"].get<qint64>() : -1;
            if (!store.composables.contains(composableId) || !body.contains("composable_type_in")
                || !body["composable_type_in"].is_object()) {
                res->send(errorRecord(422, "composable_id and composable_type_in are required", 422));
                return;
            }
            Json& c = store.composables[composableId];
            const qint64 current = c["current_composable_version_id"].is_number() ? c["current_composable_version_id"].get<qint64>() : -1;
            // A copy of the current version is the starting point, so whatever is not set below
            // carries over to the new one. The stored version is not touched.
            Json v = store.versions.contains(current) ? store.versions[current] : Json();
            if (v.is_null()) {
                res->send(errorRecord(409, "The composable has no version to build on", 409));
                return;
            }
            const Json& typeIn = body["composable_type_in"];
            if (typeIn.value("composable_type_key", std::string()) == "AssetComposableType") {
                // A new source for an asset: all four source keys, the one of
                // the kind naming an uploaded slot and the others null, built
                // from the version that is current now.
                static const std::map<std::string, std::string> kSlotKeys = {
                    {"BlenderComposableAssetTypeIn", "blend_src"},
                    {"GltfComposableAssetTypeIn", "gltf_src"},
                    {"UsdzComposableAssetTypeIn", "usdz_src"},
                    {"BlendZipComposableAssetTypeIn", "blend_zip"}};
                const Json asset = typeIn.value("asset_type", Json());
                // value() throws on anything but an object, so a missing or malformed asset_type
                // becomes an empty kind, which the next check rejects.
                const std::string kind = asset.is_object() ? asset.value("asset_type_key", std::string())
                                                           : std::string();
                if (!kSlotKeys.contains(kind)) {
                    res->send(errorRecord(422, "asset_type with a known asset_type_key is required", 422));
                    return;
                }
                // For GltfComposableAssetTypeIn all four slot keys must be present, and blend_src,
                // usdz_src and blend_zip must be null. The value of the gltf_src key is checked
                // after the loop.
                for (const auto& [key, prefix] : kSlotKeys) {
                    const std::string slotKey = prefix + "_upload_slot_uid";
                    if (!asset.contains(slotKey) || (key != kind && !asset[slotKey].is_null())) {
                        res->send(errorRecord(422, "the four source slot keys are required, only the kind's set", 422));
                        return;
                    }
                }
                const std::string prefix = kSlotKeys.at(kind);
                const Json& slotUid = asset[prefix + "_upload_slot_uid"];
                auto slot = slotUid.is_string() ? uploadSlots.find(slotUid.get<std::string>()) : uploadSlots.end();
                // The slot must exist and be consumed, because its checksum and file id are copied
                // into the version below.
                if (slot == uploadSlots.end() || !slot->second.consumed) {
                    res->send(errorRecord(422, "The source upload slot is not consumed", 422));
                    return;
                }
                const Json& from = asset.value("from_composable_version_id", Json());
                // Guards against a lost update: if another version has become current since the
                // caller read the composable, the request gets 409 and nothing is stored.
                if (!from.is_number_integer() || from.get<qint64>() != current) {
                    res->send(errorRecord(409, "from_composable_version_id is not the current version", 409));
                    return;
                }
                Json& assetType = v["composable_type"]["asset_type"];
                // Cuts the final "In" off the request's key: "GltfComposableAssetTypeIn" is stored
                // as "GltfComposableAssetType".
                assetType["asset_type_key"] = kind.substr(0, kind.size() - 2);
                assetType[prefix + "_checksum"] = slot->second.checksum;
                assetType[prefix + "_download_url"] = "@url:" + slot->second.fileId;
                assetType[prefix + "_download_expire"] = "@expire";
            }
            // Numbers run per composable, and the highest one is used, not the count: versions 1,
            // 2 and 5 are followed by 6.
            int highest = 0;
            for (const auto& [vid, other] : store.versions) {
                if (other["composable_id"] == composableId) {
                    highest = std::max(highest, other["content_version"].get<int>());
                }
            }
            // The counter is shared by versions, renders and jobs, so an id it hands out to one is
            // not handed to another.
            const qint64 newId = ++store.nextId;
            v["id"] = newId;
            // The caller may choose the uid, which lets it recognise the version in the events;
            // otherwise one is made.
            v["uid"] = body.value("uid", Json()).is_string() ? body["uid"] : Json(newUid("cv-"));
            v["name"] = body.value("name", Json("V" + std::to_string(highest + 1)));
            v["content_version"] = highest + 1;
            v["status"] = {{"stage", "QueuedForBuildingComposableBuildingStage"}, {"status_type", "BuildingComposableVersionStatus"}};
            v["created_at"] = t;
            v["updated_at"] = t;
            // Stored before publishing, because publishVersion looks the version up by its id. The
            // empty diff there means only the full record is sent.
            store.versions[newId] = v;
            c["updating_composable_version_id"] = newId;
            c["updated_at"] = t;
            publishVersion(newId, correlationId, {});
            publishComposable(composableId, correlationId, {{"updating_composable_version_id", newId}, {"updated_at", t}});
            if (typeIn.value("composable_type_key", std::string()) == "AssetComposableType") {
                // Started once the queued version is stored and reported. The answer below sends
                // the local copy v, so it shows the queued state whatever the build has done to
                // the stored record.
                startAssetBuild(newId, correlationId);
            }
            ok(v);
            return;
        }
        if (!store.versions.contains(id)) {
            notFound("Composable version");
            return;
        }
        Json& v = store.versions[id];
        if (verb == QStringLiteral("detail")) {
            ok(v);
        } else if (verb == QStringLiteral("detail-ws")) {
            publish("composable-version-full-update", {{"correlation_id", correlationId}, {"composable_version", render(v)}},
                    eventContext(workspaceOfComposable(v["composable_id"].get<qint64>()), correlationId));
            ok(Json::object());
        } else if (verb == QStringLiteral("update")) {
            // Each level is tested for being an object before value() is called on it, since
            // value() throws on other types. A body without a delta_update at any level ends as
            // null and is treated as a rename.
            const Json& typeIn = body.value("composable_type_in", Json::object());
            const Json& sceneIn = typeIn.is_object() ? typeIn.value("scene_type", Json::object()) : Json::object();
            const Json& delta = sceneIn.is_object() ? sceneIn.value("delta_update", Json()) : Json();
            if (!delta.is_object()) {
                if (body.contains("name") && body["name"].is_string()) {
                    v["name"] = body["name"];
                }
                v["updated_at"] = t;
                // The name is sent in the delta even when the request did not change it.
                publishVersion(id, correlationId, {{"name", v["name"]}, {"updated_at", t}});
                ok(v);
                return;
            }
            // A saved Blender scene: the uploaded delta extends the chain and
            // makes a new version, which builds for a moment and then is ready.
            auto slot = uploadSlots.find(delta.value("blend_delta_upload_slot_uid", std::string()));
            const Json& chainStatus = v["composable_type"]["scene_type"]["blend_scene_status"];
            if (slot == uploadSlots.end() || !slot->second.consumed) {
                res->send(errorRecord(422, "The delta upload slot is not consumed", 422));
                return;
            }
            // The checksum is needed to judge the rebuilt archive, and the chain to have something
            // to extend. Both are tested before an id is used up or a record written.
            if (!delta.contains("blend_final_checksum") || !delta["blend_final_checksum"].is_string()
                || !chainStatus.contains("blend_deltas")) {
                res->send(errorRecord(422, "blend_final_checksum is required and the version needs a ready archive chain", 422));
                return;
            }
            const qint64 composableId = v["composable_id"].get<qint64>();
            // Works on a copy so that the saved-from version keeps its own chain, which
            // rebuildSavedScene reads as the previous state.
            Json next = v;
            int highest = 0;
            for (const auto& [vid, other] : store.versions) {
                if (other["composable_id"] == composableId) {
                    highest = std::max(highest, other["content_version"].get<int>());
                }
            }
            const qint64 newId = ++store.nextId;
            next["id"] = newId;
            next["uid"] = newUid("cv-");
            next["name"] = body.value("name", Json("Blend Original"));
            next["content_version"] = highest + 1;
            next["updated_from"] = body.value("platform_type", Json("BlenderPlatformType"));
            next["created_at"] = t;
            next["updated_at"] = t;
            next["status"] = {{"stage", "BuildingComposableBuildingStage"}, {"status_type", "BuildingComposableVersionStatus"}};
            Json& status = next["composable_type"]["scene_type"]["blend_scene_status"];
            // Adds to the end because the deltas are applied in list order: a base with one delta
            // becomes the same base with two.
            status["blend_deltas"].push_back({{"delta_checksum", slot->second.checksum},
                                              {"delta_download_url", "@url:" + slot->second.fileId},
                                              {"delta_download_expire", "@expire"}});
            // The value the caller claims for the finished archive. It is compared with the
            // computed one only in runRebuild, after this request has been answered.
            status["blend_final_checksum"] = delta["blend_final_checksum"];
            store.versions[newId] = next;
            Json& c = store.composables[composableId];
            // Marks the build as under way; the current id does not move until finishSavedScene
            // ends it.
            c["updating_composable_version_id"] = newId;
            c["updated_at"] = t;
            publishComposable(composableId, correlationId, {{"updating_composable_version_id", newId}, {"updated_at", t}});
            ok(next);
            // Called after the version is stored, because it reads both versions from there. The
            // caller already has its answer, so the outcome reaches it only through events.
            rebuildSavedScene(id, newId, correlationId);
        } else if (verb == QStringLiteral("retry") || verb == QStringLiteral("cancel")) {
            const bool retry = verb == QStringLiteral("retry");
            v["status"] = retry ? Json{{"stage", "QueuedForBuildingComposableBuildingStage"}, {"status_type", "BuildingComposableVersionStatus"}}
                                : Json{{"status_type", "CancelledComposableVersionStatus"}};
            v["updated_at"] = t;
            publishVersion(id, correlationId, {{"status", v["status"]}, {"updated_at", t}});
            ok(v);
        } else {
            res->send(HttpResponse::json(404, dumpJson(Json{{"detail", "Not Found"}})));
        }
        return;
    }

    if (kind == QStringLiteral("takes")) {
        if (!store.takes.contains(id)) {
            notFound("Take");
            return;
        }
        Json& take = store.takes[id];
        if (verb == QStringLiteral("detail")) {
            ok(take);
        } else if (verb == QStringLiteral("detail-ws")) {
            publish("take-full-update", {{"correlation_id", correlationId}, {"take", render(take)}},
                    eventContext(workspaceOfComposable(take["composable_id"].get<qint64>()), correlationId));
            ok(Json::object());
        } else if (verb == QStringLiteral("update")) {
            // A null name is allowed and is stored as such, while a missing key leaves the name as
            // it is.
            if (body.contains("name") && !body["name"].is_string() && !body["name"].is_null()) {
                res->send(errorRecord(422, "The name must be a text", 422));
                return;
            }
            if (body.contains("name")) {
                take["name"] = body["name"];
            }
            take["updated_at"] = t;
            publishTake(id, correlationId, {{"name", take["name"]}, {"updated_at", t}});
            ok(take);
        } else {
            res->send(HttpResponse::json(404, dumpJson(Json{{"detail", "Not Found"}})));
        }
        return;
    }

    // renders
    if (verb == QStringLiteral("create-still") || verb == QStringLiteral("create-video")) {
        const bool video = verb == QStringLiteral("create-video");
        const qint64 takeId = body.value("take_id", Json()).is_number() ? body["take_id"].get<qint64>() : -1;
        // As with the take, -1 stands for a missing id and fails the lookup below.
        const qint64 versionId = body.value("composable_version_id", Json()).is_number() ? body["composable_version_id"].get<qint64>() : -1;
        if (!store.takes.contains(takeId) || !store.versions.contains(versionId) || !body.value("frame_start", Json()).is_number()
            || (video && !body.value("frame_end", Json()).is_number())) {
            res->send(errorRecord(422, "take_id, composable_version_id and the frames are required", 422));
            return;
        }
        const Json& take = store.takes[takeId];
        // Both ends count: frames 0 to 119 are 120. A still needs only frame_start and counts as
        // one frame.
        const qint64 frames = video ? body["frame_end"].get<qint64>() - body["frame_start"].get<qint64>() + 1 : 1;
        // A reference into the creator's record, so the events further down send the lowered
        // balance.
        Json& balance = store.creator["render_token_balance"];
        // One token is charged for each frame. A range that ends before it starts gives a count
        // below 1 and is refused here too, before anything is deducted.
        if (frames < 1 || balance["balance"].get<qint64>() < frames) {
            res->send(errorRecord(402, "Not enough render tokens", 40201));
            return;
        }
        balance["balance"] = balance["balance"].get<qint64>() - frames;
        if (!balance["token_balances"].empty()) {
            Json& first = balance["token_balances"][0];
            // The first partial balance is lowered as well but stops at 0: with 50 in it, an order
            // of 120 frames leaves 0, while the total above drops by the full 120.
            first["balance"] = std::max<qint64>(0, first["balance"].get<qint64>() - frames);
        }
        const qint64 newId = ++store.nextId;
        const Json settings = take["frame_settings"];
        Json r = {{"id", newId},
                  {"uid", newUid("r-")},
                  {"content_version", 1},
                  {"render_type", video ? Json{{"frame_start", body["frame_start"]}, {"frame_end", body["frame_end"]}, {"render_type_key", "VideoRenderType"}}
                                        : Json{{"frame_index", body["frame_start"]}, {"render_type_key", "StillRenderType"}}},
                  {"status", {{"status_type", "QueuedRenderStatus"}}},
                  {"created_at", t},
                  {"updated_at", t},
                  {"take_id", takeId},
                  {"artifacts", Json::array()},
                  {"thumbnail_id", nullptr},
                  {"scene_name", take["scene_name"]},
                  {"renderer_settings",
                   {{"render_resolution", body.value("render_resolution", Json("RenderResolution1080"))},
                    {"render_frame_file_format", body.value("render_frame_file_format", Json("PngRenderBatchFrameFormatType"))}}},
                  {"flow_consumed", double(frames)},
                  {"composable_version_content_version", store.versions[versionId]["content_version"]},
                  {"take_sequence_number", take["sequence_number"]},
                  {"take_name", take["name"]},
                  {"composable_version_id", versionId},
                  {"aspect_ratio_as_fraction",
                   settings["aspect_ratio"]["x"].get<double>() / settings["aspect_ratio"]["y"].get<double>()},
                  {"owner_id", store.creator["id"]}};
        store.renders[newId] = r;
        // The job takes the render's number as its key. The two live in separate maps, so they do
        // not collide.
        store.jobs[newId] = {{"uid", newUid("job-")},
                             {"job_type", {{"render_uid", r["uid"]}, {"take_uid", take["uid"]}, {"render_id", newId}, {"job_type_key", "RenderJobType"}}}};
        // The render and its job are both stored by now, which this call and publishJobs rely on.
        // A new render has no delta.
        publishRender(newId, correlationId, {});
        publishJobs(correlationId);
        publish("creator-delta-update",
                {{"owner_id", store.creator["id"]}, {"result_diff", {{"render_token_balance", balance}}}},
                eventContext(std::nullopt, correlationId));
        // Rendered like every record the service hands out: the creators'
        // picture URLs are signed and their expiries filled.
        publish("render-token-balance-update",
                render({{"correlation_id", store.creator["uid"]},
                        {"balance", balance},
                        {"transaction",
                         {{"uid", newUid("tx-")},
                          {"amount", frames},
                          {"transaction_type",
                           {{"burn_reason", "BurnReasonRendering"}, {"__typename", "BurnTokenTransactionType"}}},
                          {"created_at", t},
                          {"from_creator", creatorBase()},
                          {"to_creator", creatorBase()}}},
                        {"take_uid", take["uid"]}}),
                eventContext(std::nullopt, store.creator["uid"].get<std::string>()));
        // Comes last because it takes the stored queued status as its starting point, and so the
        // order is reported before any later stage. The answer sends the local copy, still queued.
        startRenderProgress(newId, correlationId);
        ok(r);
        return;
    }
    // The remaining verbs act on an existing render. A bare "create" also ends here, as its id is
    // 0.
    if (!store.renders.contains(id)) {
        notFound("Render");
        return;
    }
    Json& r = store.renders[id];
    if (verb == QStringLiteral("detail")) {
        ok(r);
    } else if (verb == QStringLiteral("detail-ws")) {
        publishRender(id, correlationId, {});
        ok(Json::object());
    } else if (verb == QStringLiteral("cancel") || verb == QStringLiteral("retry")) {
        // For a cancel this is also what stops the progression: stepRender compares the stored
        // status with the one it set last and gives up when they differ.
        r["status"] = {{"status_type", verb == QStringLiteral("cancel") ? "CancelledRenderStatus" : "QueuedRenderStatus"}};
        r["updated_at"] = t;
        // A cancelled render keeps its job (the jobs feed lists it as
        // cancelled); a retry of a render whose job is gone brings one back.
        const bool hasJob = std::any_of(store.jobs.begin(), store.jobs.end(), [id](const auto& job) {
            // Jobs without a render_id count as -1, which cannot equal an id read from digits in
            // the path.
            return job.second["job_type"].value("render_id", qint64(-1)) == id;
        });
        if (verb == QStringLiteral("retry") && !hasJob) {
            const Json& take = store.takes.contains(r["take_id"].get<qint64>()) ? store.takes.at(r["take_id"].get<qint64>())
                                                                                 : Json::object();
            // Uses a fresh number instead of the render's id. The lookup above goes by the
            // render_id inside the job, so the key need not match.
            store.jobs[++store.nextId] = {{"uid", newUid("job-")},
                                          {"job_type",
                                           {{"render_uid", r["uid"]},
                                            {"take_uid", take.value("uid", Json())},
                                            {"render_id", id},
                                            {"job_type_key", "RenderJobType"}}}};
        }
        // The new status is stored before either event goes out, because both are built from the
        // store.
        publishRender(id, correlationId, {{"status", r["status"]}, {"updated_at", t}});
        publishJobs(correlationId);
        if (verb == QStringLiteral("retry")) {
            // Replaces an earlier progression of this render under a new token, so a timer still
            // pending from the old one does nothing when it fires.
            startRenderProgress(id, correlationId);
        }
        ok(r);
    } else {
        res->send(HttpResponse::json(404, dumpJson(Json{{"detail", "Not Found"}})));
    }
}

} // namespace qh::localservice
