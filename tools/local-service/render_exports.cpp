// Renders made for the export: one real file for every kind the export
// offers, the previews it never offers, and a render of single frames whose
// files share one name. `--render-mb` makes the files large for benchmarks.
#include "local_service_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace qh::localservice {

namespace {

// Bytes that do not compress and differ per file, written in chunks so a
// large file never sits in memory.
void writeNoise(const QString& path, qint64 size, std::uint64_t seed)
{
    // Creates the missing parent folders, since open() would fail without them.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
    // The shifts below can never leave a state of 0, so the start must not be 0; the + 1 sees to
    // that for a seed of 0. The odd factor gives different seeds different starts.
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
    // The buffer may start uninitialised because the two loops below fill the first n bytes before
    // they are written.
    QByteArray chunk(qint64(1) << 20, Qt::Uninitialized);
    for (qint64 left = size; left > 0;) {
        const qint64 n = std::min<qint64>(left, chunk.size());
        for (qint64 i = 0; i + 8 <= n; i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::memcpy(chunk.data() + i, &x, 8);
        }
        // Fills the last n % 8 bytes, which the loop above leaves out. With n = 1500 it covers
        // 1496 bytes, and the bytes 1496 to 1499 are taken from the last x.
        for (qint64 i = n - n % 8; i < n; ++i) {
            chunk[i] = char(x >> (i % 8));
        }
        // A short write, as on a full disk, counts as a failure, so no cut-off file is registered.
        if (f.write(chunk.constData(), n) != n) {
            throw std::runtime_error("cannot write " + path.toStdString());
        }
        left -= n;
    }
}

// One artifact to create: its type_key, the end of its file id and the content type it is
// registered with.
struct Kind {
    const char* typeKey;
    const char* file;
    const char* contentType;
};

// Every kind the export dialog lists, with the file kind it is stored as.
constexpr Kind kListedKinds[] = {
    {"BeautyPassRenderArtifactType", "beauty_pass.jpg", "image/jpeg"},
    {"BeautyPassOptimizedRenderArtifactType", "beauty_pass_optimized.jpg", "image/jpeg"},
    {"BeautyPass1KRenderArtifactType", "beauty_pass_1k.jpg", "image/jpeg"},
    {"BeautyPass512RenderArtifactType", "beauty_pass_512.jpg", "image/jpeg"},
    {"BlendZipRenderArtifactType", "blend_zip.zip", "application/zip"},
    {"BlendZstRenderArtifactType", "blend_zst.zip", "application/zip"},
    {"VideoRenderArtifactType", "video.mp4", "video/mp4"},
    {"ProresVideoRenderArtifactType", "prores_video.mov", "video/quicktime"},
    {"StabilizedVideoRenderArtifactType", "stabilized_video.mp4", "video/mp4"},
    {"AudioMixdownLinearPCMRenderArtifactType", "audio_mixdown.wav", "audio/wav"},
    {"MultilayerExrFramesZipRenderArtifactType", "exr_frames.zip", "application/zip"},
    {"MultilayerExrFrameRenderArtifactType", "exr_frame.exr", "image/x-exr"},
};

} // namespace

void LocalService::Impl::seedExportRenders(int renderMb)
{
    // Render 400 is the template that the render lambda below copies. Without this check,
    // operator[] would add an empty record under that id.
    if (!store.renders.count(400)) {
        throw std::runtime_error("the export renders need the demo seed");
    }
    // The megabytes are shared evenly among the 12 listed kinds: 1200 gives 100 MiB a file. The
    // single frames of render 404 come on top, 200 files of 1 MiB each whatever the number given.
    const qint64 kindSize = renderMb > 0 ? qint64(renderMb) * 1024 * 1024 / qint64(std::size(kListedKinds)) : 3000;
    const int frameCount = renderMb > 0 ? 200 : 3;
    const qint64 frameSize = renderMb > 0 ? qint64(1) << 20 : 2000;
    // Raised for each file, so files of equal size still differ in content and checksum, while the
    // same order of calls gives the same bytes again.
    std::uint64_t seed = 1;
    auto addNoise = [&](const std::string& id, qint64 size, const char* contentType) {
        const QString path = QDir(dataDir).filePath(QStringLiteral("files/") + QString::fromStdString(id));
        // The file must be on disk before it is registered, and registered before its checksum is
        // read from store.files below.
        writeNoise(path, size, seed++);
        addFileFromPath(id, path, contentType);
        return Json{
            {"download_url", "@url:" + id}, {"download_expire", "@expire"}, {"checksum", store.files[id].md5Base64}};
    };
    auto artifact = [&](const std::string& id, const char* typeKey, qint64 size, const char* contentType) {
        Json a = addNoise(id, size, contentType);
        a["artifact_type"] = {{"type_key", typeKey}};
        return a;
    };
    // A finished render of the processing take (sequence 3), like the demo's.
    auto render = [&](qint64 id, const std::string& uid, Json artifacts) {
        // Starts from a copy, so fields not set below, such as the status, are those of render
        // 400.
        Json r = store.renders[400];
        r["id"] = id;
        r["uid"] = uid;
        r["take_id"] = 302;
        r["take_sequence_number"] = 3;
        // Frames 0 to 119 are 120 frames, which renderPeek reports as 4 seconds.
        r["render_type"] = {{"frame_start", 0}, {"frame_end", 119}, {"render_type_key", "VideoRenderType"}};
        r["renderer_settings"] = {{"render_resolution", "RenderResolution1080"},
                                  {"render_frame_file_format", "OpenExrMultilayerRenderBatchFrameFormatType"}};
        r["artifacts"] = std::move(artifacts);
        // Drops the template's picture, so renderPeek gives neither a thumbnail nor an expiry,
        // even where the artifacts include one.
        r["thumbnail_download_url"] = nullptr;
        store.renders[id] = std::move(r);
    };

    Json every = Json::array();
    for (const Kind& k : kListedKinds) {
        every.push_back(artifact("render-403-" + std::string(k.file), k.typeKey, kindSize, k.contentType));
    }
    every.push_back(artifact("render-403-thumbnail.jpg", "ThumbnailRenderArtifactType", 1500, "image/jpeg"));
    every.push_back(
        artifact("render-403-master.m3u8", "HlsMasterRenderArtifactType", 300, "application/vnd.apple.mpegurl"));
    render(403, "r-demo-export", std::move(every));

    Json frames = Json::array();
    for (int i = 0; i < frameCount; ++i) {
        // The index keeps the ids and the files on disk apart, although the frames share one
        // type_key.
        frames.push_back(artifact("render-404-frame-" + std::to_string(i) + ".exr",
                                  "MultilayerExrFrameRenderArtifactType",
                                  frameSize,
                                  "image/x-exr"));
    }
    render(404, "r-demo-frames", std::move(frames));

    render(405,
           "r-demo-previews",
           Json::array(
               {artifact("render-405-thumbnail.jpg", "ThumbnailRenderArtifactType", 1500, "image/jpeg"),
                artifact("render-405-master.m3u8", "HlsMasterRenderArtifactType", 300, "application/vnd.apple.mpegurl"),
                artifact("render-405-hls-720p.m3u8",
                         "Hls720pNoAudioRenderArtifactType",
                         300,
                         "application/vnd.apple.mpegurl")}));
}

} // namespace qh::localservice
