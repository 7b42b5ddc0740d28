// Ordered renders that move on by themselves (--render-step-ms): queued,
// preparing, rendering with its frames counting up, packaging, then
// completed with its artifacts, one stage a step. Each step is a render
// delta with the jobs event that goes with it; the completion raises the
// scene's completed take count with a composable delta, which is what a
// scene's renders list refreshes on.
//
// Without the timer an ordered render waits in its queued status until a
// test moves it on, one stage a call (POST /_test/step-render), so a test
// can look at every stage. A progression stops as soon as the render's
// status is no longer the one it set last (cancelled, deleted, failed or
// patched from outside); a retry starts a new one.
#include "local_service_p.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <algorithm>

namespace qh::localservice {

namespace {

// The stages of a render of `frames` frames, after the queued one it was
// created with.
std::vector<Json> stagesOf(qint64 frames)
{
    std::vector<Json> out;
    out.push_back({{"status_type", "PreparingRenderStatus"}});
    // About four steps of frames, whatever the length.
    const qint64 stride = std::max<qint64>(1, (frames + 3) / 4);
    for (qint64 done = 0;; done = std::min(frames, done + stride)) {
        out.push_back({{"rendered_frames", done}, {"total_frames", frames}, {"status_type", "RenderingRenderStatus"}});
        if (done == frames) {
            break;
        }
    }
    out.push_back({{"status_type", "PackagingRenderStatus"}});
    out.push_back({{"status_type", "DefaultRenderStatus"}});
    return out;
}

qint64 framesOf(const Json& render)
{
    const Json& type = render["render_type"];
    if (type.contains("frame_end") && type.contains("frame_start")) {
        return std::max<qint64>(1, type["frame_end"].get<qint64>() - type["frame_start"].get<qint64>() + 1);
    }
    return 1;
}

} // namespace

std::string LocalService::Impl::streamChecksum() const
{
    QFile playlist(QDir(options.streamDir).filePath(QStringLiteral("master.m3u8")));
    const QByteArray bytes = playlist.open(QIODevice::ReadOnly) ? playlist.readAll() : QByteArray();
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toBase64().toStdString();
}

void LocalService::Impl::startRenderProgress(qint64 id, const std::string& correlationId)
{
    if (!store.renders.contains(id)) {
        return;
    }
    const Json& r = store.renders.at(id);
    RenderProgress progress;
    progress.token = ++nextProgressToken;
    progress.correlationId = correlationId;
    progress.statuses = stagesOf(framesOf(r));
    progress.current = r["status"];
    const std::uint64_t token = progress.token;
    renderProgress[id] = std::move(progress);
    if (options.renderStepMs > 0) {
        QTimer::singleShot(options.renderStepMs, q, [this, id, token] { stepRender(id, token, true); });
    }
}

std::optional<Json> LocalService::Impl::stepRender(qint64 id, std::uint64_t token, bool timed)
{
    auto it = renderProgress.find(id);
    if (it == renderProgress.end() || it->second.token != token) {
        return std::nullopt; // a reset or a newer start
    }
    RenderProgress& progress = it->second;
    if (!store.renders.contains(id) || store.renders.at(id)["status"] != progress.current) {
        renderProgress.erase(it); // changed from outside: it goes no further by itself
        return std::nullopt;
    }
    Json& r = store.renders.at(id);
    const Json status = progress.statuses.at(progress.next++);
    const std::string correlationId = progress.correlationId;
    const bool last = progress.next == progress.statuses.size();
    progress.current = status;
    r["status"] = status;
    r["updated_at"] = isoNow();
    if (last) {
        renderProgress.erase(it);
        completeRender(id, correlationId);
        return status;
    }
    publishRender(id, correlationId, {{"status", status}, {"updated_at", r["updated_at"]}});
    publishJobs(correlationId);
    if (timed) {
        QTimer::singleShot(options.renderStepMs, q, [this, id, token] { stepRender(id, token, true); });
    }
    return status;
}

std::optional<Json> LocalService::Impl::stepRenderNow(qint64 id)
{
    const auto it = renderProgress.find(id);
    if (it == renderProgress.end()) {
        return std::nullopt;
    }
    return stepRender(id, it->second.token, false);
}

void LocalService::Impl::completeRender(qint64 id, const std::string& correlationId)
{
    Json& r = store.renders.at(id);
    const bool video = r["render_type"].value("render_type_key", std::string()) == "VideoRenderType";
    auto artifact = [this](const std::string& fileId, const char* typeKey) {
        return Json{{"download_url", "@url:" + fileId},
                    {"download_expire", "@expire"},
                    {"checksum", store.files.at(fileId).md5Base64},
                    {"artifact_type", {{"type_key", typeKey}}}};
    };
    // The demo renders' files: what the renderer delivers for each kind.
    Json artifacts = Json::array();
    std::string thumbnail;
    if (video) {
        artifacts.push_back(artifact("render-401-video.mp4", "VideoRenderArtifactType"));
        if (!options.streamDir.isEmpty()) {
            artifacts.push_back({{"download_url", "@stream:" + r["uid"].get<std::string>()},
                                 {"download_expire", "@expire"},
                                 {"checksum", streamChecksum()},
                                 {"artifact_type", {{"type_key", "HlsHqRenderArtifactType"}}}});
        }
        thumbnail = "render-401-thumbnail.jpg";
    } else {
        artifacts.push_back(artifact("render-400-beauty.jpg", "BeautyPassRenderArtifactType"));
        artifacts.push_back(artifact("render-400-optimized.jpg", "BeautyPassOptimizedRenderArtifactType"));
        artifacts.push_back(artifact("render-400-1k.jpg", "BeautyPass1KRenderArtifactType"));
        thumbnail = "render-400-thumbnail.jpg";
    }
    artifacts.push_back(artifact(thumbnail, "ThumbnailRenderArtifactType"));
    r["artifacts"] = artifacts;
    r["thumbnail_download_url"] = "@url:" + thumbnail;
    publishRender(id,
                  correlationId,
                  {{"status", r["status"]},
                   {"artifacts", artifacts},
                   {"thumbnail_download_url", r["thumbnail_download_url"]},
                   {"updated_at", r["updated_at"]}});
    publishJobs(correlationId);

    const qint64 takeId = r["take_id"].get<qint64>();
    if (!store.takes.contains(takeId)) {
        return;
    }
    const qint64 composableId = store.takes.at(takeId)["composable_id"].get<qint64>();
    if (!store.composables.contains(composableId)) {
        return;
    }
    Json& scene = store.composables.at(composableId);
    const Json& before = scene["completed_take_count"];
    const qint64 completed = (before.is_number() ? before.get<qint64>() : 0) + 1;
    scene["completed_take_count"] = completed;
    scene["updated_at"] = isoNow();
    publishComposable(
        composableId, correlationId, {{"completed_take_count", completed}, {"updated_at", scene["updated_at"]}});
}

} // namespace qh::localservice
