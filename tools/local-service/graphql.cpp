// GraphQL at /graphql: every operation the app sends, answered by operation
// name with the shapes of its fragments and __typename on every object.
// Errors travel as GraphQL errors whose message is the JSON text of the
// service's error record.

#include "jwt.h"
#include "local_service_p.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>

namespace qh::localservice {

namespace {

// The code goes into the error record inside the answer; it doesn't set the HTTP status.
struct GraphqlError {
    std::string message;
    int code;
};

// The error record is dumped to text and put in "message", so a client must parse that string as
// JSON a second time. The path names the root field, which is how the client knows what failed.
Json errorResponse(const std::string& rootField, const GraphqlError& e)
{
    return {{"data", nullptr},
            {"errors", Json::array({{{"path", Json::array({rootField})},
                                     {"data", nullptr},
                                     {"errorType", "BackendError"},
                                     {"errorInfo", nullptr},
                                     {"locations", Json::array({{{"line", 2}, {"column", 3}, {"sourceName", nullptr}}})},
                                     {"message", backendError(e.message, e.code).dump()}}})}};
}

// Missing, null and non-object values all become one shared empty object, so callers can use
// value() and contains() on the result without a test. It returns a reference into vars, so vars
// must outlive it.
const Json& objectAt(const Json& vars, const char* key)
{
    static const Json kEmpty = Json::object();
    return vars.contains(key) && vars[key].is_object() ? vars[key] : kEmpty;
}

// Cuts one page out of rows, with 0 for skip and 20 for limit when they are absent or not numbers.
// Negative values count as 0. With 45 rows and a skip of 40, rows 40 to 44 come back; a skip past
// the end gives an empty array.
template<typename Map>
Json page(const Map& rows, const Json& vars)
{
    const qint64 skip = vars.contains("skip") && vars["skip"].is_number() ? std::max<qint64>(0, vars["skip"].get<qint64>()) : 0;
    const qint64 limit = vars.contains("limit") && vars["limit"].is_number() ? std::max<qint64>(0, vars["limit"].get<qint64>()) : 20;
    Json out = Json::array();
    for (qint64 i = skip; i < qint64(rows.size()) && i < skip + limit; ++i) {
        out.push_back(rows[size_t(i)]);
    }
    return out;
}

// A missing or non-array list is no filter and lets everything through, but an empty array lets
// nothing through. The value may be null, and then passes if the list itself holds null.
bool listAllows(const Json& filter, const char* key, const Json& value)
{
    if (!filter.contains(key) || !filter[key].is_array()) {
        return true;
    }
    return std::find(filter[key].begin(), filter[key].end(), value) != filter[key].end();
}

// An MD5 is 16 bytes, which is 24 characters of base64 with padding. Decoding stops at the first
// bad character instead of skipping it, so stray text can't slip through as a shorter value.
bool decodesToMd5(const std::string& checksum)
{
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(checksum),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() == 16;
}

// The descending default: newest first, by update time then id.
template<typename Rows>
void sortRows(Rows& rows, const Json& filter, const char* timeKey)
{
    // Anything other than "ascending", a missing ordering included, sorts newest first.
    const bool ascending = filter.value("ordering", std::string()) == "ascending";
    std::stable_sort(rows.begin(), rows.end(), [&](const Json& a, const Json& b) {
        // Times are compared as text, which follows the clock as long as they share one ISO format
        // in UTC. The id settles equal times, so pages don't shift between calls: with the same
        // time, id 9 comes before id 7 in descending order.
        const auto ka = std::make_pair(a[timeKey].get<std::string>(), a["id"].get<qint64>());
        const auto kb = std::make_pair(b[timeKey].get<std::string>(), b["id"].get<qint64>());
        // Descending swaps the operands rather than negating the test, because a negated test
        // would be true for equal keys and std::stable_sort needs a strict order.
        return ascending ? ka < kb : kb < ka;
    });
}

} // namespace

// Takes a request through method, user, body and operation name, then lets runOperation build the
// answer and render fill in its links. The user is checked before the body, so a caller without
// one gets 401 even when the body is malformed.
void LocalService::Impl::handleGraphql(const HttpRequest& req, const std::shared_ptr<Responder>& res)
{
    if (req.method != "POST") {
        res->send(HttpResponse::json(405, dumpJson(Json{{"errors", Json::array({{{"message", "GraphQL is POST"}}})}})));
        return;
    }
    auto user = requestUser(req, true);
    if (!user) {
        res->send(HttpResponse::json(
            401, dumpJson(Json{{"errors", Json::array({{{"errorType", "UnauthorizedException"},
                                                        {"message", "Valid authorization header not provided."}}})}})));
        return;
    }
    auto body = parseJsonObject(req.body);
    if (!body || !body->contains("query") || !(*body)["query"].is_string()) {
        res->send(HttpResponse::json(
            400, dumpJson(Json{{"errors", Json::array({{{"errorType", "MalformedHttpRequestException"},
                                                        {"message", "The body must be a JSON object with a query."}}})}})));
        return;
    }
    // The name may be missing or null, as it is optional in GraphQL. It is then read from the
    // query text below.
    std::string name = body->value("operationName", Json()).is_string() ? (*body)["operationName"].get<std::string>() : "";
    if (name.empty()) {
        // Finds the first named operation: "mutation CreateUploadSlot(…)" gives CreateUploadSlot.
        // An unnamed query leaves the name empty, and runOperation answers it as an unknown
        // operation.
        static const QRegularExpression re(QStringLiteral("\\b(?:query|mutation)\\s+([A-Za-z_][A-Za-z0-9_]*)"));
        const auto m = re.match(QString::fromStdString((*body)["query"].get<std::string>()));
        name = m.hasMatch() ? m.captured(1).toStdString() : "";
    }
    const Json variables = body->contains("variables") && (*body)["variables"].is_object() ? (*body)["variables"] : Json::object();
    // Stays 200 when an operation fails with an error record. runOperation changes it just for a
    // name it doesn't know.
    int status = 200;
    const Json answer = runOperation(name, variables, *user, {}, status);
    // Placeholders such as "@url:…" and "@expire" are resolved here, so the operations can hand
    // out stored values as they are.
    res->send(HttpResponse::json(status, dumpJson(render(answer))));
}

// Goes down a chain of names, and a branch that matches returns the whole answer. The root field
// in the answer is not the operation's name: GetComposableFeedPeek answers under
// getComposablesPeekFeed. Operations that change rows pass the correlation id on to the publish
// calls.
Json LocalService::Impl::runOperation(const std::string& name, const Json& vars, const FirebaseUser& user,
                                      const std::string& correlationId, int& httpStatus)
{
    auto data = [](const char* root, Json value) { return Json{{"data", {{root, std::move(value)}}}}; };
    // An empty result means the caller may go on; anything else is the finished answer, to be
    // returned as it is. That answer isn't always an error, since the second creator gets ordinary
    // empty feeds from here.
    auto requireCreator = [&](const char* root) -> std::optional<Json> {
        if (isCreatorUser(user)) {
            return std::nullopt;
        }
        if (isSecondCreatorUser(user)) {
            // The second creator owns nothing: every feed is empty, and
            // there is nothing of theirs to change.
            const std::string r = root;
            // This root answers an object rather than a list, so it needs an empty shape of its
            // own, with the second creator's balance and not the demo creator's.
            if (r == "getProcessingJobs") {
                return data(root,
                            {{"__typename", "JobsQueryResponse"},
                             {"processing_jobs", Json::array()},
                             {"take_jobs_to_query_result", Json::array()},
                             {"render_token_balance", store.secondCreator["render_token_balance"]["balance"]}});
            }
            if (r == "getComposablesPeekFeed" || r == "getTakePeekFeed" || r == "getRenderPeekFeed"
                || r == "getJobsFeed") {
                return data(root, Json::array());
            }
        }
        // Reached by users who are neither creator, and by the second creator for any root not
        // named above, such as createComposable.
        return errorResponse(root, {"Not allowed", 403});
    };

    // Starts the login: the token text is what gets confirmed, and the uid is what the client
    // later sends to GenerateAuthToken. No creator check is made here.
    if (name == "CreateLoginToken") {
        LoginToken login;
        login.uid = newUid("lt-");
        login.token = "qlogin:" + newUid("") + newUid("");
        login.createdAt = isoNow();
        loginTokens[login.uid] = login;
        // A negative setting turns the timer off, and 0 fires on the next turn of the event loop.
        // The lambda holds its own copy of the token, as login is gone by then, and q as context
        // drops the timer if q is destroyed first.
        if (options.confirmLoginAfterSeconds >= 0) {
            // Plays the phone app for a newcomer: the token is confirmed for
            // the demo creator unless it was confirmed or used by then.
            QTimer::singleShot(options.confirmLoginAfterSeconds * 1000, q, [this, token = login.token] {
                // The token is looked up again when the timer fires, since its state may have
                // changed while it waited.
                for (const auto& [uid, pending] : loginTokens) {
                    if (pending.token == token && !pending.verified && !pending.used) {
                        confirmLogin(token, true, store.creatorFirebaseUid);
                        return;
                    }
                }
            });
        }
        return data("createLoginToken", {{"__typename", "LoginToken"},
                                         {"uid", login.uid},
                                         {"verified", false},
                                         {"token", login.token},
                                         {"created_at", login.createdAt},
                                         {"updated_at", nullptr}});
    }
    // Second half of the login: trades a confirmed login token for a custom token, once. A request
    // without a uid looks up the empty string and normally ends as not found.
    if (name == "GenerateAuthToken") {
        const std::string uid = objectAt(vars, "generate_in").value("uid", std::string());
        auto it = loginTokens.find(uid);
        if (it == loginTokens.end()) {
            return errorResponse("generateAuthToken", {"Login token not found", 404});
        }
        // Unverified and used tokens get different codes, so a client that polls can tell "not
        // yet" from "too late".
        if (!it->second.verified) {
            return errorResponse("generateAuthToken", {"Login token not verified", 40101});
        }
        if (it->second.used) {
            return errorResponse("generateAuthToken", {"Login token already used", 40102});
        }
        // Marked before the answer is built, so a second call with the same uid gets the
        // already-used error.
        it->second.used = true;
        const qint64 t = now();
        // The token runs for an hour from now, and a login without an account of its own falls
        // back to the demo creator. It is signed with the same secret as the download links.
        const Json claims = {
            {"iss", "local-service"},
            {"sub", "local-service"},
            {"aud", "https://identitytoolkit.googleapis.com/google.identity.identitytoolkit.v1.IdentityToolkit"},
            {"uid", it->second.account.empty() ? store.creatorFirebaseUid : it->second.account},
            {"iat", t},
            {"exp", t + 3600},
            {"typ_local", "custom"}};
        return data("generateAuthToken",
                    {{"__typename", "AuthTokenResponse"}, {"custom_firebase_token", jwt::sign(claims, secret).toStdString()}});
    }
    if (name == "GetRemoteConfigLatest") {
        Json config = {{"__typename", "RemoteConfig"}};
        // The stored fields are laid over the object that already carries __typename, so the
        // stored config needn't hold it.
        config.update(store.remoteConfig);
        return data("getRemoteConfigLatest", config);
    }

    if (name == "GetComposableFeedPeek") {
        if (auto e = requireCreator("getComposablesPeekFeed")) {
            return *e;
        }
        const Json& f = objectAt(vars, "feed_filter_in");
        std::vector<Json> rows;
        for (const auto& [id, c] : store.composables) {
            // A filter without a workspace counts as null, so it lists just the scenes outside any
            // workspace. The take and render feeds differ: there a missing workspace_id means no
            // filter.
            const Json workspace = f.contains("workspace_id") ? f["workspace_id"] : Json();
            if (c["workspace_id"] != workspace || !listAllows(f, "status_types", c["status"]["status_type"])) {
                continue;
            }
            // The type belongs to the current version, not to the scene. Without such a version
            // the key is null, and a composable_types list then drops the scene unless it holds
            // null.
            const Json& current = c["current_composable_version_id"];
            const Json typeKey = current.is_number() && store.versions.contains(current.get<qint64>())
                                     ? store.versions.at(current.get<qint64>())["composable_type"]["composable_type_key"]
                                     : Json();
            if (!listAllows(f, "composable_types", typeKey)) {
                continue;
            }
            if (f.contains("name_match") && f["name_match"].is_string()) {
                // The name matches on any part of it and without regard to case: "feed" finds
                // "Feed Scene 3".
                const QString needle = QString::fromStdString(f["name_match"].get<std::string>());
                if (!QString::fromStdString(c["name"].get<std::string>()).contains(needle, Qt::CaseInsensitive)) {
                    continue;
                }
            }
            rows.push_back(c);
        }
        sortRows(rows, f, "updated_at");
        // Only the rows of the page become peeks: long feeds stay quick.
        Json peeks = Json::array();
        for (const Json& c : page(rows, vars)) {
            peeks.push_back(composablePeek(c));
        }
        return data("getComposablesPeekFeed", peeks);
    }
    if (name == "GetTakeFeedPeek") {
        if (auto e = requireCreator("getTakePeekFeed")) {
            return *e;
        }
        const Json& f = objectAt(vars, "feed_filter_in");
        std::vector<Json> rows;
        for (const auto& [id, t] : store.takes) {
            // A take whose scene or version is gone gets an empty object, so the value() calls
            // below yield null instead of failing. The const reference keeps that temporary alive
            // for the rest of the pass.
            const Json& c = store.composables.contains(t["composable_id"].get<qint64>())
                                ? store.composables.at(t["composable_id"].get<qint64>())
                                : Json::object();
            const Json& v = store.versions.contains(t["composable_version_id"].get<qint64>())
                                ? store.versions.at(t["composable_version_id"].get<qint64>())
                                : Json::object();
            // A uid or workspace filter counts as soon as its key is present. A null workspace_id
            // therefore picks takes outside any workspace, while a null status_types is ignored by
            // listAllows.
            if ((f.contains("composable_uid") && c.value("uid", Json()) != f["composable_uid"])
                || (f.contains("composable_version_uid") && v.value("uid", Json()) != f["composable_version_uid"])
                || (f.contains("workspace_id") && c.value("workspace_id", Json()) != f["workspace_id"])
                || !listAllows(f, "status_types", t["status"]["status_type"])
                || !listAllows(f, "take_types", t["take_type"]["take_type_key"])) {
                continue;
            }
            rows.push_back(t);
        }
        // Sorted by creation, unlike the scenes, so a take that changes its status keeps its place
        // among the pages.
        sortRows(rows, f, "created_at");
        Json peeks = Json::array();
        for (const Json& t : page(rows, vars)) {
            peeks.push_back(takePeek(t, true));
        }
        return data("getTakePeekFeed", peeks);
    }
    if (name == "GetRenderFeedPeek") {
        if (auto e = requireCreator("getRenderPeekFeed")) {
            return *e;
        }
        const Json& f = objectAt(vars, "feed_filter_in");
        std::vector<Json> rows;
        for (const auto& [id, r] : store.renders) {
            // A render knows just its take, and the take knows its scene, so the scene's filters
            // need both steps. If the take is missing, -1 stands in as the scene's id and both
            // documents end up empty.
            const qint64 takeId = r["take_id"].get<qint64>();
            const Json& t = store.takes.contains(takeId) ? store.takes.at(takeId) : Json::object();
            const qint64 composableId = t.value("composable_id", qint64(-1));
            const Json& c = store.composables.contains(composableId) ? store.composables.at(composableId) : Json::object();
            if ((f.contains("composable_uid") && c.value("uid", Json()) != f["composable_uid"])
                || (f.contains("take_uid") && t.value("uid", Json()) != f["take_uid"])
                || !listAllows(f, "take_uids", t.value("uid", Json()))
                || (f.contains("workspace_id") && c.value("workspace_id", Json()) != f["workspace_id"])
                || !listAllows(f, "status_types", r["status"]["status_type"])
                || !listAllows(f, "render_types", r["render_type"]["render_type_key"])) {
                continue;
            }
            rows.push_back(r);
        }
        sortRows(rows, f, "created_at");
        std::vector<Json> peeks;
        for (const Json& r : rows) {
            peeks.push_back(renderPeek(r, true));
        }
        return data("getRenderPeekFeed", page(peeks, vars));
    }
    // Both operations list jobs. GetJobsFeed uses the caller's filter and pages the result;
    // GetProcessingJobs has a fixed filter, no paging, and adds the asked jobs and the token
    // balance.
    if (name == "GetJobsFeed" || name == "GetProcessingJobs") {
        const char* root = name == "GetJobsFeed" ? "getJobsFeed" : "getProcessingJobs";
        if (auto e = requireCreator(root)) {
            return *e;
        }
        std::vector<Json> jobs;
        const Json processingOnly = {{"include_processing", true}};
        const Json& filter = name == "GetJobsFeed" ? objectAt(vars, "feed_filter_in") : processingOnly;
        for (const auto& [id, job] : store.jobs) {
            if (jobListed(job, filter)) {
                jobs.push_back(jobRecord(job, true));
            }
        }
        if (name == "GetJobsFeed") {
            return data(root, page(jobs, vars));
        }
        const Json& query = objectAt(vars, "query_in");
        // Jobs of the takes the client names are returned without asking jobListed, so the client
        // can follow one that the processing list no longer shows. A job may stand in both lists.
        Json asked = Json::array();
        for (const auto& [id, job] : store.jobs) {
            const Json& type = job["job_type"];
            const Json& asks = query.contains("take_jobs_to_query") ? query["take_jobs_to_query"] : Json();
            // The order of the tests matters: take_uid is read last, once the job is known to be a
            // take job and the list to be an array. On a const Json, [] must not be used with a
            // key that isn't there.
            if (type["job_type_key"] == "TakeJobType" && asks.is_array()
                && std::find(asks.begin(), asks.end(), type["take_uid"]) != asks.end()) {
                asked.push_back(jobRecord(job, true));
            }
        }
        return data(root, {{"__typename", "JobsQueryResponse"},
                           {"processing_jobs", jobs},
                           {"take_jobs_to_query_result", asked},
                           {"render_token_balance", store.creator["render_token_balance"]["balance"]}});
    }
    if (name == "BatchExportTake") {
        if (auto e = requireCreator("batchExportTake")) {
            return *e;
        }
        const Json& in = objectAt(vars, "batch_export_in");
        Json artifacts = Json::array();
        // The uids are matched against renders, in spite of the operation's name. Artifacts come
        // in the order of the uids asked, and a uid that matches no render adds nothing and raises
        // no error.
        for (const Json& uid : in.value("uids", Json::array())) {
            for (const auto& [id, r] : store.renders) {
                if (r["uid"] != uid) {
                    continue;
                }
                for (const Json& a : r["artifacts"]) {
                    // The stored type_key becomes the __typename of artifact_type, which is how
                    // the client tells the kinds of artifact apart.
                    artifacts.push_back({{"__typename", "RenderArtifact"},
                                         {"artifact_type", {{"__typename", a["artifact_type"]["type_key"]}, {"message", nullptr}}},
                                         {"download_url", a["download_url"]},
                                         {"download_expire", a["download_expire"]},
                                         {"checksum", a["checksum"]}});
                }
            }
        }
        return data("batchExportTake", {{"__typename", "TakeBatchExportResponse"}, {"artifacts", artifacts}});
    }
    if (name == "BatchDeleteTake") {
        if (auto e = requireCreator("batchDeleteTake")) {
            return *e;
        }
        const Json& in = objectAt(vars, "batch_delete_in");
        // The uid type picks the table. Anything but "RenderUidType", a missing one included,
        // means takes.
        const bool renders = in.value("uid_type", std::string()) == "RenderUidType";
        Json deleted = Json::array();
        for (const Json& uid : in.value("uids", Json::array())) {
            auto& table = renders ? store.renders : store.takes;
            for (auto& [id, doc] : table) {
                if (doc["uid"] == uid) {
                    // The row is marked and not erased, so its uid and the ids that point to it
                    // still resolve, and subscribers can be told of the new status.
                    doc["status"] = {{"status_type", renders ? "DeletedRenderStatus" : "DeletedTakeStatus"}};
                    doc["updated_at"] = isoNow();
                    renders ? publishRender(id, correlationId, {}) : publishTake(id, correlationId, {});
                    // A deleted render takes its jobs along. Jobs without a render_id compare as
                    // -1 and so stay, take jobs among them.
                    if (renders) {
                        std::erase_if(store.jobs, [id = id](const auto& job) {
                            return job.second["job_type"].value("render_id", qint64(-1)) == id;
                        });
                    }
                    // Lists the uids that were found, so the client can see which ones had no
                    // match. For renders, too, the answer calls them takes_deleted.
                    deleted.push_back(uid);
                }
            }
        }
        return data("batchDeleteTake", {{"__typename", "TakeBatchDeleteResponse"}, {"takes_deleted", deleted}});
    }
    if (name == "CreateUploadSlot") {
        const Json& in = objectAt(vars, "upload_slot_in");
        const std::string checksum = in.value("checksum", std::string());
        if (!in.contains("file_class") || !in["file_class"].is_string()) {
            return errorResponse("createUploadSlot", {"file_class is required", 400});
        }
        // Checked now because handleUpload compares this very text with the MD5 of the file it
        // gets, and a value of another form could never match.
        if (!decodesToMd5(checksum)) {
            return errorResponse("createUploadSlot", {"checksum must be the base64 MD5 of the file", 400});
        }
        UploadSlot slot;
        slot.uid = newUid("us-");
        slot.fileClass = in["file_class"].get<std::string>();
        slot.checksum = checksum;
        slot.expiresAt = isoNow(3600);
        // handleUpload wants these fields back unchanged, in this object's own order, with 204
        // sent as the text "204". It also reads key, Content-MD5 and success_action_status by
        // name, so a change here needs one there.
        const Json fields = {{"key", "uploads/" + slot.uid},
                             {"Content-MD5", checksum},
                             {"policy", QByteArray::fromStdString(slot.uid).toBase64().toStdString()},
                             {"x-amz-signature", "local"},
                             {"success_action_status", 204}};
        slot.fields = fields;
        uploadSlots[slot.uid] = slot;
        // The form fields travel as JSON text inside a string, which the client parses before it
        // builds the form. The URL ends in the slot's uid, by which handleUpload finds the slot,
        // and uploadBase replaces the service's own address when it is set.
        return data("createUploadSlot",
                    {{"__typename", "UploadSlot"},
                     {"uid", slot.uid},
                     {"file_class", slot.fileClass},
                     {"checksum", checksum},
                     {"status", {{"__typename", "UnconsumedUploadSlotStatus"}, {"message", nullptr}}},
                     {"upload_expires_at", slot.expiresAt},
                     {"upload_params",
                      {{"__typename", "UploadUrl"},
                       {"url", (uploadBase.empty() ? baseUrl().toStdString() : uploadBase) + "/_upload/" + slot.uid},
                       {"fields", fields.dump()}}}});
    }
    if (name == "CreateComposable") {
        if (auto e = requireCreator("createComposable")) {
            return *e;
        }
        const Json& in = objectAt(vars, "composable_in");
        const Json& typeIn = objectAt(in, "composable_type_in");
        const Json& assetIn = objectAt(typeIn, "asset_type");
        if (!in.contains("name") || !in["name"].is_string() || typeIn.value("composable_type_key", std::string()) != "AssetComposableType") {
            return errorResponse("createComposable", {"An asset needs a name and an asset type", 400});
        }
        std::string assetKey = assetIn.value("asset_type_key", std::string());
        // Input types carry an "In" suffix that stored types lack: "GltfComposableAssetTypeIn"
        // becomes "GltfComposableAssetType". A key without the suffix is taken as it is.
        if (assetKey.size() > 2 && assetKey.ends_with("In")) {
            assetKey.resize(assetKey.size() - 2);
        }
        // The prefix builds the field names for a format: "gltf_src" leads to
        // gltf_src_upload_slot_uid in the input and to gltf_src_checksum and gltf_src_download_url
        // in the stored asset.
        static const std::map<std::string, std::string> kPrefix = {{"GltfComposableAssetType", "gltf_src"},
                                                                   {"BlenderComposableAssetType", "blend_src"},
                                                                   {"BlendZipComposableAssetType", "blend_zip"},
                                                                   {"UsdzComposableAssetType", "usdz_src"}};
        if (!kPrefix.contains(assetKey)) {
            return errorResponse("createComposable", {"Unknown asset type", 400});
        }
        const std::string prefix = kPrefix.at(assetKey);
        // Gives null for a slot that is unknown, not named or not yet uploaded to. The pointer
        // leads into uploadSlots, so no slot may be removed while it is in use.
        auto consumed = [&](const std::string& key) -> const UploadSlot* {
            auto it = uploadSlots.find(assetIn.value(key, std::string()));
            return it != uploadSlots.end() && it->second.consumed ? &it->second : nullptr;
        };
        const UploadSlot* source = consumed(prefix + "_upload_slot_uid");
        const UploadSlot* thumb = consumed("thumbnail_upload_slot_uid");
        // The source is required. The thumbnail isn't: without a consumed slot its URL and expiry
        // are stored as null.
        if (!source) {
            return errorResponse("createComposable", {"The source upload slot is not consumed", 400});
        }
        // Both ids are drawn first because the two rows refer to each other, the scene to its
        // current version and the version to its scene.
        const qint64 id = ++store.nextId;
        const qint64 versionId = ++store.nextId;
        const std::string uid = newUid("c-");
        // Links are stored as placeholders that render resolves for an answer, so they don't go
        // stale in the store. Both generation statuses start as still running.
        Json assetType = {{"description", assetIn.value("description", Json())},
                          {"background_hex", assetIn.value("background_hex", Json())},
                          {"animation_labels", nullptr},
                          {"thumbnail_download_url", thumb ? Json("@url:" + thumb->fileId) : Json()},
                          {"thumbnail_download_expire", thumb ? Json("@expire") : Json()},
                          {"banner_download_url", nullptr},
                          {"banner_download_expire", nullptr},
                          {prefix + "_checksum", source->checksum},
                          {prefix + "_download_url", "@url:" + source->fileId},
                          {prefix + "_download_expire", "@expire"},
                          {"blend_gen_status", {{"status_type", "GeneratingBlendGenStatus"}}},
                          {"proxy_status", {{"status_type", "GeneratingVariantsProxyStatus"}}},
                          {"asset_type_key", assetKey}};
        const std::string t = isoNow();
        store.composables[id] = {{"id", id},
                                 {"uid", uid},
                                 {"name", in["name"]},
                                 {"description", assetIn.value("description", Json())},
                                 {"status", {{"status_type", "PrivateComposableStatus"}}},
                                 {"created_at", t},
                                 {"updated_at", t},
                                 {"owner", creatorBase()},
                                 {"current_composable_version_id", versionId},
                                 {"updating_composable_version_id", nullptr},
                                 {"reprocessing_composable_version_id", nullptr},
                                 {"previous_composable_version_id", nullptr},
                                 {"workspace_id", nullptr},
                                 {"extras", {{"reality_bridge", false}}},
                                 {"tags", Json::array()},
                                 {"in_default_collection", true},
                                 {"in_favourites_collection", false},
                                 {"collections", Json::array()},
                                 {"take_count", 0},
                                 {"completed_take_count", 0},
                                 {"asset_render_count", 0},
                                 {"editing_enabled", true}};
        // The content version starts at 1, the number UpdateComposableVersion compares with the
        // one an update was made from.
        store.versions[versionId] = {{"id", versionId},
                                     {"uid", newUid("cv-")},
                                     {"name", "V1"},
                                     {"content_version", 1},
                                     {"status", {{"stage", "QueuedForBuildingComposableBuildingStage"},
                                                 {"status_type", "BuildingComposableVersionStatus"}}},
                                     {"created_at", t},
                                     {"updated_at", t},
                                     {"ar_sky", nullptr},
                                     {"splat", nullptr},
                                     {"test_render_id", nullptr},
                                     {"composable_type", {{"asset_type", assetType}, {"composable_type_key", "AssetComposableType"}}},
                                     {"composable_id", id},
                                     {"builder_version", "4.4.3"},
                                     {"owner", creatorBase()},
                                     {"updated_from", "DesktopAppPlatformType"}};
        store.creator["asset_count"] = store.creator["asset_count"].get<int>() + 1;
        // The publish calls and the build get just ids, so both rows must be in the store before
        // this point. The scene is announced before its version, and the build starts last.
        publishComposable(id, correlationId, {});
        publishVersion(versionId, correlationId, {});
        startAssetBuild(versionId, correlationId);
        return data("createComposable", {{"__typename", "Composable"}, {"uid", uid}});
    }
    if (name == "UpdateComposableVersion") {
        if (auto e = requireCreator("updateComposableVersion")) {
            return *e;
        }
        const std::string uid = vars.value("uid", std::string());
        // The table is keyed by number while the client names a uid, so the rows are searched one
        // by one.
        auto it = std::find_if(store.versions.begin(), store.versions.end(), [&](const auto& e) { return e.second["uid"] == uid; });
        if (it == store.versions.end()) {
            return errorResponse("updateComposableVersion", {"Composable version not found", 404});
        }
        Json& version = it->second;
        const Json& in = objectAt(vars, "composable_version_in");
        // Collects just the fields this update touches. The row gets the full change, and
        // publishVersion is given this smaller object.
        Json diff = Json::object();
        if (in.contains("name") && in["name"].is_string()) {
            version["name"] = in["name"];
            diff["name"] = in["name"];
        }
        // ComposableTypeUpdateInput holds the asset's fields itself; the
        // update names the content version it was made from, and one made
        // from an older version is refused.
        const Json& typeIn = objectAt(in, "composable_type_in");
        // Just an update of the type has to name a content version; a plain rename goes through
        // without one.
        if (in.contains("composable_type_in")) {
            const Json& previous = typeIn.value("previous_content_version", Json());
            if (!previous.is_number_integer()) {
                return errorResponse("updateComposableVersion", {"previous_content_version is required", 400});
            }
            // The numbers must be equal: with the row at 3, an update made from 2 is answered with
            // 409 and the number it named.
            if (previous.get<qint64>() != version.value("content_version", Json(0)).get<qint64>()) {
                return errorResponse(
                    "updateComposableVersion",
                    {"The composable version changed since content version " + std::to_string(previous.get<qint64>()),
                     409});
            }
        }
        if (typeIn.contains("thumbnail_upload_slot_uid")) {
            auto slot = uploadSlots.find(typeIn.value("thumbnail_upload_slot_uid", std::string()));
            // The slot must hold an uploaded file, have been made for a thumbnail, and meet a
            // version that is an asset. All of these failures share one message.
            if (slot == uploadSlots.end() || !slot->second.consumed || slot->second.fileClass != "asset_thumbnail"
                || !version["composable_type"].contains("asset_type")) {
                return errorResponse("updateComposableVersion", {"The thumbnail upload slot is not consumed", 400});
            }
            version["composable_type"]["asset_type"]["thumbnail_download_url"] = "@url:" + slot->second.fileId;
            version["composable_type"]["asset_type"]["thumbnail_download_expire"] = "@expire";
            // Assigns composable_type as a whole, so it must come before the background colour,
            // which adds its key to the same object. The other way round, the colour would be lost
            // from the diff.
            diff["composable_type"] = {{"asset_type", {{"thumbnail_download_url", "@url:" + slot->second.fileId},
                                                       {"thumbnail_download_expire", "@expire"}}}};
        }
        // The value is stored as given, so a null clears the colour. In the diff, [] creates the
        // levels that aren't there yet when no thumbnail came with the update.
        if (typeIn.contains("background_hex") && version["composable_type"].contains("asset_type")) {
            version["composable_type"]["asset_type"]["background_hex"] = typeIn["background_hex"];
            diff["composable_type"]["asset_type"]["background_hex"] = typeIn["background_hex"];
        }
        version["updated_at"] = isoNow();
        diff["updated_at"] = version["updated_at"];
        publishVersion(it->first, correlationId, diff);
        return data("updateComposableVersion", {{"__typename", "ComposableVersion"}, {"uid", uid}});
    }
    // One path serves both operations; they differ in the root field, the input's key and the
    // queued status they set.
    if (name == "GenerateSplat" || name == "RegenerateSplat") {
        const char* root = name == "GenerateSplat" ? "generateSplat" : "regenerateSplat";
        if (auto e = requireCreator(root)) {
            return *e;
        }
        const Json& in = objectAt(vars, name == "GenerateSplat" ? "generate_splat_in" : "regenerate_splat_in");
        const std::string composableUid = in.value("composable_uid", std::string());
        auto c = std::find_if(store.composables.begin(), store.composables.end(),
                              [&](const auto& e) { return e.second["uid"] == composableUid; });
        if (c == store.composables.end()) {
            return errorResponse(root, {"Composable not found", 404});
        }
        // Regenerating makes a new splat with a new uid, and it takes the place of the one the
        // version held. Its artifacts are null at this point.
        const Json splat = {{"uid", newUid("splat-")},
                            {"status", {{"message", nullptr},
                                        {"status_type", name == "GenerateSplat" ? "QueuedSplatStatus" : "ReprocessQueuedSplatStatus"}}},
                            {"artifacts", nullptr}};
        const qint64 versionId = c->second["current_composable_version_id"].get<qint64>();
        // The splat hangs on the scene's current version. If that row is gone, nothing is stored
        // or published, though the client still gets the splat in its answer.
        if (store.versions.contains(versionId)) {
            store.versions[versionId]["splat"] = splat;
            publishVersion(versionId, correlationId, {{"splat", splat}});
        }
        // Stored records name their kind in status_type, while the answer gives the same text as
        // __typename.
        return data(root, {{"__typename", "Splat"},
                           {"uid", splat["uid"]},
                           {"status", {{"__typename", splat["status"]["status_type"]}, {"message", nullptr}}},
                           {"artifacts", nullptr}});
    }
    // Reached when no branch knew the name, an empty one included. This is the one place here that
    // changes the HTTP status, and its error is plain text rather than the service's error record.
    httpStatus = 400;
    return {{"data", nullptr},
            {"errors", Json::array({{{"errorType", "ValidationError"},
                                     {"message", "Validation error: unknown operation \"" + name + "\""}}})}};
}

} // namespace qh::localservice
