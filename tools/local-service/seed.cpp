// The demo seed: one creator with a workspace, scenes in every build state,
// assets of the four kinds, takes, renders, jobs and a token balance. Every
// file a record names exists and carries its real checksum; download URLs
// and their expiries are written as placeholders and signed when served.

#include "local_service_p.h"
#include "scene_archives.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <archive.h>
#include <archive_entry.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace qh::localservice {

namespace {

// Also the owner id in the workspace and in the renders, so these records and store.creator must
// keep the same number.
constexpr qint64 kCreatorId = 1;
constexpr qint64 kSecondCreatorId = 2;
constexpr qint64 kWorkspaceId = 10;
// Fixed times keep the seeded records equal from run to run. The updated time is later than the
// created one, and both are text in UTC.
const char* const kCreated = "2026-11-02T09:15:00.000Z";
const char* const kUpdated = "2026-11-20T14:30:00.000Z";

// Encodes a flat picture in memory. The bytes depend on nothing but the size and colour, so equal
// arguments give equal files; callers vary the colour to tell pictures apart.
QByteArray pngBytes(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    QPainter painter(&image);
    painter.setPen(Qt::white);
    // A one-pixel outline reaches one pixel past the given width, so w - 5 leaves the same
    // two-pixel margin on both sides: for w = 64 the frame runs from column 2 to column 61,
    // leaving 62 and 63 free.
    painter.drawRect(2, 2, w - 5, h - 5);
    // Painting ends here so that the encoder reads a finished image with no painter still open on
    // it.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A real JPEG picture: a diagonal gradient with a few discs, so decoders and
// scalers have detail to work on; deterministic, so its checksum is stable.
QByteArray jpegBytes(int w, int h, QColor from, QColor to)
{
    // A new QImage holds uninitialised pixels. The gradient below covers the whole rectangle with
    // opaque colours, so no fill is needed first; a translucent colour would blend with leftover
    // memory.
    QImage image(w, h, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, w, h);
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.fillRect(image.rect(), gradient);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The six discs climb from lower left to upper right while they shrink and grow more opaque.
    // For w = 1024 the first is 341 pixels wide with alpha 40, centred at one eighth of the width,
    // and the last is 128 wide with alpha 165, centred at six eighths. The first one passes the
    // left edge and is clipped there.
    for (int i = 0; i < 6; ++i) {
        painter.setBrush(QColor(255, 255, 255, 40 + 25 * i));
        const int d = w / (3 + i);
        painter.drawEllipse(QRect((w * (i + 1)) / 8 - d / 2, (h * (6 - i)) / 8 - d / 2, d, d));
    }
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // JPEG support comes from a Qt plugin that is loaded at run time, while PNG is built into Qt
    // Gui. Without this check a missing plugin would give an empty file with a valid checksum.
    if (!image.save(&buffer, "JPG", 85)) {
        throw std::runtime_error("no JPEG writer: the Qt image format plugins are missing");
    }
    return bytes;
}

// A tiny Radiance HDR image: header, then flat RGBE pixels.
QByteArray hdrBytes()
{
    // The resolution line promises 4 rows of 8 pixels, so the loop must write exactly 32 pixels of
    // four bytes. Change the two together, or readers will run short of data or find some left
    // over.
    QByteArray out = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 4 +X 8\n";
    for (int i = 0; i < 32; ++i) {
        out += QByteArray("\x80\x90\xa0\x81", 4);
    }
    return out;
}

// A minimal binary glTF: header and one JSON chunk.
QByteArray glbBytes(const char* name)
{
    // The name is pasted in without escaping, so it must not hold quotes, backslashes or control
    // characters.
    QByteArray json = QByteArray(R"({"asset":{"version":"2.0"},"scenes":[{"name":")") + name + R"("}],"scene":0})";
    // A glTF chunk must end on a four-byte boundary, and the JSON chunk is padded with spaces
    // because zero bytes would not be valid JSON. This has to happen before the lengths below are
    // taken.
    while (json.size() % 4 != 0) {
        json += ' ';
    }
    // Builds the bytes by shifting, so the result is little-endian on any host. It returns a piece
    // instead of appending, which lets the return statement join the whole file in one expression.
    auto le32 = [](quint32 v) {
        QByteArray b(4, '\0');
        for (int i = 0; i < 4; ++i) {
            b[i] = char((v >> (8 * i)) & 0xff);
        }
        return b;
    };
    // The total counts the 12-byte file header, the 8-byte chunk header and the padded JSON. For
    // the name "lantern" the JSON is 67 bytes, padded to 68, so the chunk length is 68 and the
    // file length 88.
    return "glTF" + le32(2) + le32(12 + 8 + json.size()) + le32(json.size()) + "JSON" + json;
}

// Gives a labelled filler, not a file that a decoder for that kind could open. The result has
// exactly the asked size, unless the opening line is already longer, in which case it is kept
// whole.
QByteArray fakeBinary(const char* kind, int size)
{
    QByteArray out = QByteArray(kind) + " demo content\n";
    while (out.size() < size) {
        // The letter follows from the current length, so the filler is the same on each run and
        // the checksum stays stable. At length 26 the next letter is 'a' again.
        out += char('a' + out.size() % 26);
    }
    return out;
}

// OpenEXR stores its numbers little-endian. Shifting instead of copying memory keeps the output
// the same on hosts of either byte order.
void appendLe32(QByteArray& out, quint32 v)
{
    for (int i = 0; i < 4; ++i) {
        out += char((v >> (8 * i)) & 0xff);
    }
}

// The scan-line offset table holds 64-bit file positions, so those entries need eight bytes even
// in a small image.
void appendLe64(QByteArray& out, quint64 v)
{
    for (int i = 0; i < 8; ++i) {
        out += char((v >> (8 * i)) & 0xff);
    }
}

// Copies the float's bit pattern into an integer, which is the defined way to reinterpret it, and
// then writes that in little-endian order. 1.0f has the bits 0x3F800000 and comes out as 00 00 80
// 3F.
void appendFloat(QByteArray& out, float f)
{
    quint32 bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    appendLe32(out, bits);
}

// Writes one header attribute: the name and type as zero-terminated text, the byte length of the
// value, then the value. The length is taken from the value as passed, so the caller must have
// finished building it.
void appendAttribute(QByteArray& out, const char* name, const char* type, const QByteArray& value)
{
    out += name;
    out += '\0';
    out += type;
    out += '\0';
    appendLe32(out, quint32(value.size()));
    out += value;
}

// A real OpenEXR image (single part, scan lines, no compression) with one
// 32-bit float channel "Y": a depth ramp in metres from `nearMetres` at the
// top left, so readers that check the header, the offset table and the
// pixel blocks all find what a depth capture holds.
QByteArray exrBytes(int w, int h, float nearMetres)
{
    QByteArray out;
    appendLe32(out, 20000630); // magic number
    appendLe32(out, 2);        // version 2, single-part scan-line file

    // The channel list is one 18-byte entry, made of the name with its zero byte and four 32-bit
    // fields, followed by a zero byte that closes the list. A further channel would go before that
    // closing byte, with the names in alphabetical order.
    QByteArray channels = "Y";
    channels += '\0';
    appendLe32(channels, 2);         // FLOAT
    channels += QByteArray(4, '\0'); // pLinear and reserved
    appendLe32(channels, 1);         // x sampling
    appendLe32(channels, 1);         // y sampling
    channels += '\0';
    // The box holds inclusive corners, hence the minus one: a 12 by 16 image gives 0, 0, 11, 15.
    // Data and display windows share it, so the whole picture is stored and shown.
    QByteArray window;
    for (const int v : {0, 0, w - 1, h - 1}) {
        appendLe32(window, quint32(v));
    }
    QByteArray one;
    appendFloat(one, 1.0f);
    QByteArray centre;
    appendFloat(centre, 0.0f);
    appendFloat(centre, 0.0f);
    appendAttribute(out, "channels", "chlist", channels);
    appendAttribute(out, "compression", "compression", QByteArray(1, '\0'));
    appendAttribute(out, "dataWindow", "box2i", window);
    appendAttribute(out, "displayWindow", "box2i", window);
    // Zero stands for increasing y, which is the order in which the block loop below writes its
    // rows.
    appendAttribute(out, "lineOrder", "lineOrder", QByteArray(1, '\0'));
    appendAttribute(out, "pixelAspectRatio", "float", one);
    appendAttribute(out, "screenWindowCenter", "v2f", centre);
    appendAttribute(out, "screenWindowWidth", "float", one);
    // An empty attribute name ends the header. The offset table starts right behind it, so this
    // byte must be in place before the size of the output is used to work out the first block's
    // position.
    out += '\0';

    // One scan line per block: the offset table, then each block's y, size and floats.
    const qint64 blockSize = 8 + qint64(w) * 4;
    // Position of the first pixel block: the finished header plus a table of h eight-byte entries.
    // With w = 12 and h = 16 the table takes 128 bytes and a block 8 + 48 = 56, so row y begins at
    // first + 56 * y.
    const qint64 first = out.size() + qint64(h) * 8;
    for (int y = 0; y < h; ++y) {
        appendLe64(out, quint64(first + y * blockSize));
    }
    for (int y = 0; y < h; ++y) {
        // The block names its row in data window coordinates. The window starts at 0, so the loop
        // counter can be used as it is.
        appendLe32(out, quint32(y));
        appendLe32(out, quint32(w * 4));
        for (int x = 0; x < w; ++x) {
            // Depth grows by 5 cm per column and 10 cm per row. A 12 by 16 image starting at 1.0
            // ends at 1.0 + 0.55 + 1.5 = 3.05 metres in the bottom right corner.
            appendFloat(out, nearMetres + 0.05f * float(x) + 0.1f * float(y));
        }
    }
    return out;
}

// A real ZIP archive holding the given files, written by libarchive with a
// fixed time and owner, so its bytes (and so its checksum) never change.
QByteArray zipBytes(const std::vector<std::pair<std::string, QByteArray>>& files)
{
    // libarchive takes a plain function pointer and an untyped data pointer, so the callback is a
    // static member and receives the output array through data. It reports the full length as
    // written; a smaller number would tell the library that part of the block is still to be sent.
    struct Sink {
        static la_ssize_t write(struct archive*, void* data, const void* buffer, size_t length)
        {
            static_cast<QByteArray*>(data)->append(static_cast<const char*>(buffer), qsizetype(length));
            return la_ssize_t(length);
        }
    };
    // Declared ahead of the archive handle because the callback appends to it until the archive is
    // closed.
    QByteArray out;
    struct archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    // Asks for no padding after the last byte. By default the library fills the last block with
    // zeros to its full block size, which would add unrelated bytes behind the end of the ZIP.
    archive_write_set_bytes_in_last_block(a, 1);
    if (archive_write_open(a, &out, nullptr, &Sink::write, nullptr) != ARCHIVE_OK) {
        // The message belongs to the archive handle, so it is copied into a string before the
        // handle is freed. The library may also return no message, hence the fallback text.
        const std::string why = archive_error_string(a) ? archive_error_string(a) : "unknown error";
        archive_write_free(a);
        throw std::runtime_error("cannot write a ZIP archive: " + why);
    }
    // Entries are written in the order given, so that order is part of what decides the archive's
    // bytes and checksum.
    for (const auto& [name, bytes] : files) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        // The size has to be known before the header is written, and it limits how much data the
        // entry accepts.
        archive_entry_set_size(entry, bytes.size());
        archive_entry_set_mtime(entry, 1793611500, 0); // 2026-11-02 09:25 UTC
        archive_entry_set_uid(entry, 0);
        archive_entry_set_gid(entry, 0);
        // Data is written only if the header was accepted, and a count short of the full size is
        // treated as a failure too.
        const bool written = archive_write_header(a, entry) == ARCHIVE_OK
                             && archive_write_data(a, bytes.constData(), size_t(bytes.size())) == bytes.size();
        // Freed before the result is examined, so that the success path and the throwing path both
        // release the entry.
        archive_entry_free(entry);
        if (!written) {
            const std::string why = archive_error_string(a) ? archive_error_string(a) : "unknown error";
            archive_write_free(a);
            throw std::runtime_error("cannot write a ZIP archive: " + why);
        }
    }
    // Closing writes the ZIP's central directory through the callback. Before this call the output
    // is not yet a readable archive, so it must come before the return.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

// For states that carry no data beyond their type key. States with extra fields, such as a failed
// or rendering one, are written out where they are used.
Json noStatus(const char* type)
{
    // A braced list whose elements are all pairs starting with a string becomes a JSON object;
    // other braced lists become arrays. This is why the seed spells out Json::array where a list
    // of objects is meant.
    return {{"status_type", type}};
}

Json perf(double ram, double vram, double seconds)
{
    return {{"ram_usage_MiB", ram}, {"vram_usage_MiB", vram}, {"total_render_time_s", seconds}};
}

} // namespace

// Builds the short form of the creator that composables and versions carry as their owner. It
// copies out of store.creator, so that record must be filled first, and later changes to the
// creator do not reach records that already hold the copy.
Json LocalService::Impl::creatorBase() const
{
    return {{"id", store.creator["id"]},
            {"uid", store.creator["uid"]},
            {"name", store.creator["name"]},
            {"username", store.creator["username"]},
            {"profile_picture_download_url", store.creator["profile_picture_download_url"]},
            {"profile_picture_download_expire", store.creator["profile_picture_download_expire"]}};
}

// Fills the store from the ground up, and the order matters: the creator comes before the owner
// copy, files come before the records that quote their checksums, and scenes and assets come
// before the code that copies or patches them. Most records are made by small lambdas that write
// common defaults, after which single fields are changed in the store.
void LocalService::Impl::seedDemo()
{
    // The text after the prefix must be an id under which a file has been added, as with
    // "@url:sky-100.hdr" for the file sky-100.hdr.
    auto url = [](const std::string& id) { return "@url:" + id; };
    const std::string expire = "@expire";
    auto file = [this](const std::string& id, const QByteArray& bytes, const char* type) -> const StoredFile& {
        return addFile(id, bytes, type);
    };

    // --- creator and workspace ---
    file("creator-1-picture.png", pngBytes(64, 64, QColor(40, 90, 160)), "image/png");
    store.creatorFirebaseUid = "firebase-demo-creator";
    store.secondCreatorFirebaseUid = "firebase-second-creator";
    // The short form listed under the creator. The full workspace record further down repeats
    // these values and adds members and a scene count, so a change here has to be made there as
    // well.
    const Json workspaceBase = {{"id", kWorkspaceId},
                                {"uid", "ws-demo-studio"},
                                {"name", "Demo Studio"},
                                {"status", noStatus("PrivateWorkspaceStatus")},
                                {"owner_id", kCreatorId},
                                {"created_at", kCreated},
                                {"updated_at", kUpdated},
                                {"nested_updated_at", kUpdated}};
    // The totals must agree with the rest of the seed: balance 120 is the sum of the 100 and 20
    // below it, four scenes are composables 100 to 103, and four assets are 110 to 113. The
    // functions that add more scenes or assets raise these counts themselves.
    store.creator = {{"id", kCreatorId},
                     {"uid", "creator-demo"},
                     {"name", "Demo Creator"},
                     {"email", "demo@quorvel.invalid"},
                     {"profile_picture_download_expire", expire},
                     {"created_at", kCreated},
                     {"updated_at", kUpdated},
                     {"profile_picture_download_url", url("creator-1-picture.png")},
                     {"username", "demo"},
                     {"fcm_tokens", Json::array()},
                     {"is_supercreator", false},
                     {"render_token_balance",
                      {{"balance", 120},
                       {"token_balances",
                        Json::array({{{"balance", 100}, {"token_type", "SubscriptionCreditsTokenType"}},
                                     {{"balance", 20}, {"token_type", "ExtraCreditsTokenType"}}})}}},
                     {"follower_count", 3},
                     {"following_count", 5},
                     {"bio", "Plays the service on loopback."},
                     {"suspension", nullptr},
                     {"member_workspaces", Json::array({workspaceBase})},
                     {"scene_count", 4},
                     {"asset_count", 4}};
    // The empty counterpart to the demo creator: no picture, tokens, workspaces, scenes or assets.
    // The picture's URL and expiry are null together.
    store.secondCreator = {{"id", kSecondCreatorId},
                           {"uid", "creator-second"},
                           {"name", "Second Creator"},
                           {"email", "second@quorvel.invalid"},
                           {"profile_picture_download_expire", nullptr},
                           {"created_at", kCreated},
                           {"updated_at", kUpdated},
                           {"profile_picture_download_url", nullptr},
                           {"username", "second"},
                           {"fcm_tokens", Json::array()},
                           {"is_supercreator", false},
                           {"render_token_balance", {{"balance", 0}, {"token_balances", Json::array()}}},
                           {"follower_count", 0},
                           {"following_count", 0},
                           {"bio", ""},
                           {"suspension", nullptr},
                           {"member_workspaces", Json::array()},
                           {"scene_count", 0},
                           {"asset_count", 0}};
    // Taken once the creator is complete and then shared by the two lambdas below, so the
    // composables and versions they make name the same owner.
    const Json owner = creatorBase();
    // Repeats the creator's id, uid, names and picture as literals instead of reading them from
    // store.creator, so both places need the same edit.
    Json member = {{"id", kCreatorId},
                   {"uid", "creator-demo"},
                   {"profile_picture_download_expire", expire},
                   {"profile_picture_download_url", url("creator-1-picture.png")},
                   {"username", "demo"},
                   {"name", "Demo Creator"},
                   {"following", false},
                   {"workspace_role_data",
                    {{"role_permissions", Json::array({"OwnerWorkspaceRolePermission", "AdminWorkspaceRolePermission"})}}}};
    // The scene count of 1 stands for composable 103, the one scene seeded with this workspace id.
    // Adding another scene to the workspace means raising it.
    store.workspaces[kWorkspaceId] = {{"id", kWorkspaceId},
                                      {"uid", "ws-demo-studio"},
                                      {"name", "Demo Studio"},
                                      {"owner_id", kCreatorId},
                                      {"status", noStatus("PrivateWorkspaceStatus")},
                                      {"created_at", kCreated},
                                      {"updated_at", kUpdated},
                                      {"nested_updated_at", kUpdated},
                                      {"scene_count", 1},
                                      {"members", Json::array({member})}};

    // Stores a composable with quiet defaults; callers change single fields afterwards. An absent
    // previous version or workspace becomes JSON null, so the key is present either way. The
    // current version id is written before that version exists, so a version call with the same id
    // has to follow.
    auto composable = [&](qint64 id, const std::string& uid, const std::string& name, qint64 current,
                          std::optional<qint64> previous, std::optional<qint64> workspace) {
        store.composables[id] = {{"id", id},
                                 {"uid", uid},
                                 {"name", name},
                                 {"description", nullptr},
                                 {"status", noStatus("PrivateComposableStatus")},
                                 {"created_at", kCreated},
                                 {"updated_at", kUpdated},
                                 {"owner", owner},
                                 {"current_composable_version_id", current},
                                 {"updating_composable_version_id", nullptr},
                                 {"reprocessing_composable_version_id", nullptr},
                                 {"previous_composable_version_id", previous ? Json(*previous) : Json()},
                                 {"workspace_id", workspace ? Json(*workspace) : Json()},
                                 {"extras", {{"reality_bridge", false}}},
                                 {"tags", Json::array()},
                                 {"in_default_collection", true},
                                 {"in_favourites_collection", false},
                                 {"collections", Json::array()},
                                 {"take_count", 0},
                                 {"completed_take_count", 0},
                                 {"asset_render_count", 0},
                                 {"editing_enabled", true}};
    };
    // Stores a version and derives its name from the content version, so 2 gives "V2". The
    // composable id given here and the composable's current or previous version id refer to each
    // other and must be kept in agreement. Passing nullptr as the sky writes JSON null.
    auto version = [&](qint64 id, const std::string& uid, qint64 composableId, int contentVersion, Json status,
                       Json type, Json arSky, const char* from) {
        store.versions[id] = {{"id", id},
                              {"uid", uid},
                              {"name", "V" + std::to_string(contentVersion)},
                              {"content_version", contentVersion},
                              {"status", std::move(status)},
                              {"created_at", kCreated},
                              {"updated_at", kUpdated},
                              {"ar_sky", std::move(arSky)},
                              {"splat", nullptr},
                              {"test_render_id", nullptr},
                              {"composable_type", std::move(type)},
                              {"composable_id", composableId},
                              {"builder_version", "4.4.3"},
                              {"owner", owner},
                              {"updated_from", from}};
    };

    // --- Blender scenes ---
    file("env-mesh-100.glb", glbBytes("environment scan"), "model/gltf-binary");
    file("sky-100.hdr", hdrBytes(), "image/vnd.radiance");
    // Size 0 asks for the small demo scene. The archives are written below the data folder and
    // then added to the store from their paths.
    const SceneArchives archives = makeSceneArchives(QDir(dataDir).filePath(QStringLiteral("work/scene-100")), 0);
    // This reference is still used by readyStatus after the delta and other files have been added,
    // so the container behind it must not move its elements when it grows.
    const StoredFile& base = addFileFromPath("scene-100-base.tar_zst", archives.base, "application/octet-stream");
    std::vector<std::string> deltaIds;
    // File names count from 1 while the vector counts from 0, so deltas[0] becomes
    // scene-100-delta-1.tar_delta. The ids are collected in the order in which the deltas have to
    // be applied.
    for (size_t i = 0; i < archives.deltas.size(); ++i) {
        const std::string id = "scene-100-delta-" + std::to_string(i + 1) + ".tar_delta";
        addFileFromPath(id, archives.deltas[i], "application/octet-stream");
        deltaIds.push_back(id);
    }
    // The checksum here is that of the delta file as downloaded, not of the scene after applying
    // it; the latter is blend_final_checksum in readyStatus.
    auto blendDelta = [&](const std::string& id) {
        return Json{{"delta_checksum", store.files[id].md5Base64},
                    {"delta_download_url", url(id)},
                    {"delta_download_expire", expire}};
    };
    // One scan shared by the scenes that blenderScene builds. It has a mesh but no world map, so
    // the four world map fields are null together.
    const Json envScan = {{"uid", "scan-100"},
                          {"created_at", kCreated},
                          {"mesh_checksum", store.files["env-mesh-100.glb"].md5Base64},
                          {"mesh_download_url", url("env-mesh-100.glb")},
                          {"mesh_download_expire", expire},
                          {"ar_world_map_checksum", nullptr},
                          {"ar_world_map_download_url", nullptr},
                          {"ar_world_map_download_expire", nullptr},
                          {"ar_world_map_y_offset", nullptr}};
    // Given to the versions whose scene is ready, which are 200, 201 and 204. The building and
    // failed versions get null instead.
    const Json arSky = {{"uid", "sky-100"},
                        {"status", {{"__typename", "defaultStatus"}}},
                        {"artifacts",
                         Json::array({{{"artifact_type", "hdr_asset"},
                                       {"created_at", kCreated},
                                       {"download_url", url("sky-100.hdr")},
                                       {"download_expire", expire},
                                       {"checksum", store.files["sky-100.hdr"].md5Base64}}})},
                        {"ar_sky_capture_config",
                         {{"device_exposure_config", {{"duration", 0.01}, {"iso", 100.0}}},
                          {"initial_forward_vector", Json::array({0.0, 0.0, -1.0})},
                          {"initial_position_vector", Json::array({0.0, 1.5, 0.0})},
                          {"sun_direction_forward_vector", nullptr},
                          {"chromaticity_x", nullptr},
                          {"chromaticity_y", nullptr},
                          {"temperature", 5600.0},
                          {"tint", 0.0}}}};
    // The blend status is the one part that differs between scenes. The proxy starts as still
    // being generated, and version 201 gets a finished one later on.
    auto blenderScene = [&](Json blendStatus) {
        return Json{{"scene_type",
                     {{"value_overrides", {{"hdri_intensity", 1.0}, {"sun_enabled", false}}},
                      {"environment_scan", envScan},
                      {"blend_scene_status", std::move(blendStatus)},
                      {"proxy_status", noStatus("GeneratingVariantsProxyStatus")},
                      {"from_composable_version_id", nullptr},
                      {"from_composable_version_uid", nullptr},
                      {"from_composable_version_content_version", nullptr},
                      {"scene_type_key", "BlenderComposableSceneType"}}},
                    {"composable_type_key", "SceneComposableType"}};
    };
    // Describes a scene that is the base plus the first deltaCount deltas. Version 200 uses one
    // delta and version 201 two, so both name the same base file and the same first delta, and
    // differ in the second delta and the final checksum.
    auto readyStatus = [&](size_t deltaCount) {
        // Entry n is the checksum of the tar after n deltas, with entry 0 for the base alone, so
        // readyStatus(1) takes entry 1. The list is one longer than the deltas, so this lookup
        // throws on too large a count before deltaIds is indexed.
        const std::string finalChecksum = archives.checksums.at(deltaCount);
        Json deltas = Json::array();
        for (size_t i = 0; i < deltaCount; ++i) {
            deltas.push_back(blendDelta(deltaIds[i]));
        }
        return Json{{"blend_src_checksum", base.md5Base64},
                    {"blend_src_download_url", url(base.id)},
                    {"blend_src_download_expire", expire},
                    {"blend_deltas", deltas},
                    {"blend_final_checksum", finalChecksum},
                    {"scene_performance_stats", perf(2048.0, 1024.0, 4.5)},
                    {"status_type", "ReadyBlendSceneStatus"}};
    };
    // The one seeded scene with a history: version 201 is current and version 200 is kept as the
    // previous one.
    composable(100, "c-demo-blender-scene", "Demo Blender Scene", 201, 200, std::nullopt);
    // Three takes follow below, 300 to 302, and the last of them is still processing, which leaves
    // two completed. The composable lambda wrote zeros, so this has to come after it.
    store.composables[100]["take_count"] = 3;
    store.composables[100]["completed_take_count"] = 2;
    version(200, "cv-demo-scene-v1", 100, 1, noStatus("DefaultComposableVersionStatus"),
            blenderScene(readyStatus(1)),
            arSky, "BlenderPlatformType");
    version(201, "cv-demo-scene-v2", 100, 2, noStatus("DefaultComposableVersionStatus"),
            blenderScene(readyStatus(2)), arSky, "BlenderPlatformType");
    // Version 201's proxy is ready, with one animation: the clip length the
    // take records for Blender carry.
    file("proxy-201.glb", glbBytes("scene proxy"), "model/gltf-binary");
    // Replaces the generating status as a whole, so no field of the old one is left. The 48 frames
    // agree with the frame count of take 301 and with the render range 0 to 47.
    store.versions[201]["composable_type"]["scene_type"]["proxy_status"] = {
        {"gltf_proxy_checksum", store.files["proxy-201.glb"].md5Base64},
        {"gltf_proxy_download_url", url("proxy-201.glb")},
        {"gltf_proxy_download_expire", expire},
        {"animations", Json::array({{{"key", "CameraOrbit"}, {"frame_count", 48}}})},
        {"viewer_variant", nullptr},
        {"status_type", "ReadyProxyStatus"}};

    // The version being built is also the current one, since there is no earlier version to fall
    // back on. Its own status names the building stage, while the blend scene inside it reports
    // separately that it is being generated.
    composable(101, "c-building-scene", "Building Scene", 202, std::nullopt, std::nullopt);
    version(202, "cv-building-scene-v1", 101, 1,
            {{"stage", "BuildingComposableBuildingStage"}, {"status_type", "BuildingComposableVersionStatus"}},
            blenderScene(noStatus("GeneratingBlendSceneStatus")), nullptr, "DesktopAppPlatformType");

    // The failure is told by the version's status, with an error key and a readable message. The
    // blend scene inside stays in its generating state, so a reader has to look at the version's
    // status to learn of the failure.
    composable(102, "c-failed-scene", "Failed Scene", 203, std::nullopt, std::nullopt);
    version(203, "cv-failed-scene-v1", 102, 1,
            {{"error", "SceneBuildComposableVersionFailed"},
             {"message", "The scene could not be built."},
             {"stack_trace", nullptr},
             {"status_type", "FailedComposableVersionStatus"}},
            blenderScene(noStatus("GeneratingBlendSceneStatus")), nullptr, "DesktopAppPlatformType");

    // Belongs to the workspace and reuses the archives of the demo scene. Its final checksum is
    // therefore the same as that of version 201, and no further files are needed.
    composable(103, "c-studio-scene", "Studio Scene", 204, std::nullopt, kWorkspaceId);
    version(204, "cv-studio-scene-v1", 103, 1, noStatus("DefaultComposableVersionStatus"),
            blenderScene(readyStatus(2)), arSky, "BlenderPlatformType");

    // --- assets of the four kinds ---
    struct AssetKind {
        qint64 id;
        const char* uid;
        const char* name;
        const char* typeKey;
        // Start of the three keys that describe the source file: gltf_src gives gltf_src_checksum,
        // gltf_src_download_url and gltf_src_download_expire. These key names differ from one
        // asset kind to the next.
        const char* prefix;
        const char* ext;
        QByteArray bytes;
        QColor colour;
    };
    const std::vector<AssetKind> kinds = {
        {110, "c-asset-gltf", "Lantern", "GltfComposableAssetType", "gltf_src", "glb", glbBytes("lantern"), QColor(200, 140, 40)},
        {111, "c-asset-blender", "Chair", "BlenderComposableAssetType", "blend_src", "blend", fakeBinary("BLENDER-v404", 900), QColor(60, 160, 90)},
        {112, "c-asset-blendzip", "Desk Set", "BlendZipComposableAssetType", "blend_zip", "zip", fakeBinary("PK\x03\x04", 700), QColor(150, 60, 160)},
        {113, "c-asset-usdz", "Plant", "UsdzComposableAssetType", "usdz_src", "usdz", fakeBinary("PK\x03\x04usdz", 800), QColor(40, 150, 170)},
    };
    // Assets 110 to 113 get versions 210 to 213. seedDemoAssets continues by hand with asset 114
    // and version 214 and also reads version 213, so a fifth row in the table would collide with
    // those ids unless they are moved too.
    qint64 versionId = 210;
    for (const AssetKind& k : kinds) {
        const std::string src = std::string("asset-") + std::to_string(k.id) + "-source." + k.ext;
        const std::string thumb = std::string("asset-") + std::to_string(k.id) + "-thumbnail.png";
        // Both files are stored before the record is built, because the record reads the source
        // checksum back from the store. For asset 110 the ids are asset-110-source.glb and
        // asset-110-thumbnail.png.
        file(src, k.bytes, "application/octet-stream");
        file(thumb, pngBytes(128, 128, k.colour), "image/png");
        const std::string p = k.prefix;
        Json assetType = {{"description", std::string("A demo ") + k.name},
                          {"background_hex", "#1E2A38"},
                          {"animation_labels", nullptr},
                          {"thumbnail_download_url", url(thumb)},
                          {"thumbnail_download_expire", expire},
                          {"banner_download_url", nullptr},
                          {"banner_download_expire", nullptr},
                          {p == "blend_zip" ? "blend_zip_checksum" : p + "_checksum", store.files[src].md5Base64},
                          {p == "blend_zip" ? "blend_zip_download_url" : p + "_download_url", url(src)},
                          {p == "blend_zip" ? "blend_zip_download_expire" : p + "_download_expire", expire},
                          {"blend_gen_status",
                           {{"blend_gen_stats",
                             {{"vertices", 1200}, {"faces", 1100}, {"triangles", 2200}, {"objects", 3}, {"memory_in_MiB", 12.5}}},
                            {"asset_performance_stats", perf(256.0, 128.0, 1.5)},
                            {"audio_exists", false},
                            {"status_type", "ReadyBlendGenStatus"}}},
                          {"proxy_status", noStatus("GeneratingVariantsProxyStatus")},
                          {"asset_type_key", k.typeKey}};
        composable(k.id, k.uid, k.name, versionId, std::nullopt, std::nullopt);
        // Adding 2 to the pointer skips the leading "c-", so "c-asset-gltf" becomes
        // "cv-asset-gltf-v1". A uid in the table must therefore begin with a two-character prefix.
        version(versionId, std::string("cv-") + (k.uid + 2) + "-v1", k.id, 1, noStatus("DefaultComposableVersionStatus"),
                {{"asset_type", assetType}, {"composable_type_key", "AssetComposableType"}}, nullptr,
                "DesktopAppPlatformType");
        ++versionId;
    }
    // Has to come after the loop, because it copies assets 110 and 111 and version 213, and after
    // the creator record, whose asset count it raises.
    seedDemoAssets();

    // --- takes ---
    file("take-300-frame-data.json", R"({"frames":[{"index":0,"camera":[0,1.5,0]}]})", "application/json");
    file("take-300-backplate.png", pngBytes(96, 128, QColor(90, 90, 90)), "image/png");
    // The depth image is 12 by 16, the same 3:4 shape as the 1440 by 1920 backplate size in the
    // take's settings. The human depth below starts nearer, at 0.8 metres, so the two files
    // differ.
    file("take-300-depth.exr", exrBytes(12, 16, 1.0f), "image/x-exr");
    file("take-300-human-depth.exr", exrBytes(12, 16, 0.8f), "image/x-exr");
    file("take-300-human-matte.png", pngBytes(96, 128, QColor(0, 0, 0)), "image/png");
    file("take-300-thumbnail.png", pngBytes(48, 64, QColor(120, 120, 160)), "image/png");
    file("take-301-frame-data.json", R"({"frames":[{"index":0},{"index":1}]})", "application/json");
    file("take-301-backplate.mp4", fakeBinary("\0\0\0\x18" "ftypmp42", 1500), "video/mp4");
    file("take-301-audio.wav", fakeBinary("RIFF....WAVE", 800), "audio/wav");
    // Video depth arrives as a ZIP of per-frame EXR images.
    file("take-301-depth.zip", zipBytes({{"frame_000000.exr", exrBytes(16, 9, 1.5f)}}), "application/zip");
    file("take-301-human-depth.zip", zipBytes({{"frame_000000.exr", exrBytes(16, 9, 1.2f)}}), "application/zip");
    file("take-301-thumbnail.png", pngBytes(64, 48, QColor(160, 120, 120)), "image/png");
    // For ids that were added further up; the records below quote the checksum of the stored bytes
    // and do not compute one of their own.
    auto check = [this](const std::string& id) { return store.files[id].md5Base64; };
    // The aspect ratio is given as the same pixel pair as the resolution and is not reduced, so a
    // portrait take says 1440 by 1920 and not 3 by 4.
    auto frameSettings = [](const char* orientation, int w, int h) {
        return Json{{"orientation", orientation},
                    {"backplate_resolution", {{"x", w}, {"y", h}}},
                    {"animation_time_offset", 0.0},
                    {"orientation_capture_direction", "up"},
                    {"aspect_ratio", {{"x", w}, {"y", h}}},
                    {"frame_rate", 30}};
    };
    // The takes made here belong to version 201 of the demo scene. The optional default render
    // decides three fields at once: with one, its id, a consumed flow of 4.0 and a render count of
    // 1; without one, null, 0.0 and 0. The 4.0 is the value the render records carry too.
    auto take = [&](qint64 id, const std::string& uid, int seq, Json type, Json status, Json settings,
                    std::optional<qint64> defaultRender, Json artifacts) {
        store.takes[id] = {{"id", id},
                           {"uid", uid},
                           {"content_version", 1},
                           {"sequence_number", seq},
                           {"name", nullptr},
                           {"take_type", std::move(type)},
                           {"status", std::move(status)},
                           {"created_at", kCreated},
                           {"updated_at", kUpdated},
                           {"frame_settings", std::move(settings)},
                           {"composable_id", 100},
                           {"composable_version_id", 201},
                           {"take_config", {{"auto_render", true}, {"experimental_features", nullptr}}},
                           {"thumbnail_render_id", nullptr},
                           {"default_render_id", defaultRender ? Json(*defaultRender) : Json()},
                           {"default_render_flow_consumed", defaultRender ? 4.0 : 0.0},
                           {"render_count", defaultRender ? 1 : 0},
                           {"artifacts", std::move(artifacts)},
                           {"scene_name", "Demo Blender Scene"}};
    };
    // Default render 400 is created further down, so between here and that call the id points at
    // nothing. The human matte is listed as an artifact, while the depth files are fields of the
    // take type.
    take(300,
         "t-demo-still",
         1,
         {{"frame_data_checksum", check("take-300-frame-data.json")},
          {"frame_data_download_url", url("take-300-frame-data.json")},
          {"frame_data_download_expire", expire},
          {"still_ar_backplate_checksum", check("take-300-backplate.png")},
          {"still_ar_backplate_download_url", url("take-300-backplate.png")},
          {"still_ar_backplate_download_expire", expire},
          {"still_ar_depth_download_url", url("take-300-depth.exr")},
          {"still_ar_depth_checksum", check("take-300-depth.exr")},
          {"still_ar_depth_download_expire", expire},
          {"still_ar_human_depth_download_url", url("take-300-human-depth.exr")},
          {"still_ar_human_depth_checksum", check("take-300-human-depth.exr")},
          {"still_ar_human_depth_download_expire", expire},
          {"human_occlusion", "PreferHumanStencilOcclusion"},
          {"take_type_key", "StillARTakeType"}},
         noStatus("DefaultTakeStatus"),
         frameSettings("portrait", 1440, 1920),
         400,
         Json::array({{{"download_url", url("take-300-human-matte.png")},
                       {"download_expire", expire},
                       {"checksum", check("take-300-human-matte.png")},
                       {"artifact_type", {{"type_key", "HumanMatteStillTakeArtifactType"}}}}}));
    // The video counterpart, which seedBenchTakes also uses as its template: the keys written here
    // are the ones it overwrites with new files. The audio and the two depth archives have
    // checksums of their own.
    take(301,
         "t-demo-video",
         2,
         {{"frame_count", 48},
          {"record_format", "H264"},
          {"frame_data_checksum", check("take-301-frame-data.json")},
          {"frame_data_download_url", url("take-301-frame-data.json")},
          {"frame_data_download_expire", expire},
          {"video_ar_backplate_checksum", check("take-301-backplate.mp4")},
          {"video_ar_backplate_download_url", url("take-301-backplate.mp4")},
          {"video_ar_backplate_download_expire", expire},
          {"video_ar_audio_checksum", check("take-301-audio.wav")},
          {"video_ar_audio_download_url", url("take-301-audio.wav")},
          {"video_ar_audio_download_expire", expire},
          {"video_ar_depth_checksum", check("take-301-depth.zip")},
          {"video_ar_depth_download_url", url("take-301-depth.zip")},
          {"video_ar_depth_download_expire", expire},
          {"video_ar_human_depth_checksum", check("take-301-human-depth.zip")},
          {"video_ar_human_depth_download_url", url("take-301-human-depth.zip")},
          {"video_ar_human_depth_download_expire", expire},
          {"human_occlusion", "None"},
          {"take_type_key", "VideoARTakeType"}},
         noStatus("DefaultTakeStatus"),
         frameSettings("landscape", 1920, 1080),
         401,
         Json::array());
    // Shows a take whose uploads are known but not yet offered: the frame data and backplate have
    // checksums borrowed from take 300, but their URLs are null. The depth fields are null
    // throughout, and there is no default render.
    take(302, "t-demo-processing", 3,
         {{"frame_data_checksum", check("take-300-frame-data.json")},
          {"frame_data_download_url", nullptr},
          {"frame_data_download_expire", nullptr},
          {"still_ar_backplate_checksum", check("take-300-backplate.png")},
          {"still_ar_backplate_download_url", nullptr},
          {"still_ar_backplate_download_expire", nullptr},
          {"still_ar_depth_download_url", nullptr},
          {"still_ar_depth_checksum", nullptr},
          {"still_ar_depth_download_expire", nullptr},
          {"still_ar_human_depth_download_url", nullptr},
          {"still_ar_human_depth_checksum", nullptr},
          {"still_ar_human_depth_download_expire", nullptr},
          {"human_occlusion", "None"},
          {"take_type_key", "StillARTakeType"}},
         noStatus("ProcessingTakeStatus"), frameSettings("portrait", 1440, 1920), std::nullopt, Json::array());
    // The take lambda writes null here, so the list is set once the record exists. Copies made
    // from take 301 carry it as well.
    store.takes[301]["take_config"]["experimental_features"] = Json::array({"HumanGeoNodes", "RelightPreview"});
    // Set on the two finished takes; the take in processing has no such key at all, so a reader
    // must cope with its absence.
    store.takes[300]["thumbnail_download_url"] = url("take-300-thumbnail.png");
    store.takes[301]["thumbnail_download_url"] = url("take-301-thumbnail.png");

    // --- renders ---
    // Real pictures, at the size the renderer delivers its previews.
    file("render-400-beauty.jpg", jpegBytes(1024, 1024, QColor(40, 70, 160), QColor(200, 120, 60)), "image/jpeg");
    file("render-400-thumbnail.jpg", jpegBytes(1024, 1024, QColor(30, 110, 90), QColor(220, 200, 90)), "image/jpeg");
    file("render-401-video.mp4", fakeBinary("\0\0\0\x18" "ftypmp42", 2500), "video/mp4");
    // The master playlist names its stream by a relative path, which a player resolves against the
    // address from which it fetched the playlist.
    file("render-401-master.m3u8", "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-STREAM-INF:BANDWIDTH=800000\nhls_hq.m3u8\n",
         "application/vnd.apple.mpegurl");
    file("render-401-thumbnail.jpg", jpegBytes(1024, 576, QColor(120, 40, 120), QColor(40, 160, 200)), "image/jpeg");
    // Joins a stored file with its role in the render. The file must have been added before, since
    // its checksum is looked up by id.
    auto artifact = [&](const std::string& id, const char* typeKey) {
        return Json{{"download_url", url(id)},
                    {"download_expire", expire},
                    {"checksum", check(id)},
                    {"artifact_type", {{"type_key", typeKey}}}};
    };
    // Ties the render to version 201 and repeats that version's content version, 2, as well as the
    // take's sequence number. These copies do not follow later changes to the version or the take.
    auto render = [&](qint64 id, const std::string& uid, qint64 takeId, int takeSeq, Json type, Json status,
                      Json artifacts, double aspect) {
        store.renders[id] = {{"id", id},
                             {"uid", uid},
                             {"content_version", 1},
                             {"render_type", std::move(type)},
                             {"status", std::move(status)},
                             {"created_at", kCreated},
                             {"updated_at", kUpdated},
                             {"take_id", takeId},
                             {"artifacts", std::move(artifacts)},
                             {"thumbnail_id", nullptr},
                             {"scene_name", "Demo Blender Scene"},
                             {"renderer_settings",
                              {{"render_resolution", "RenderResolution1080"},
                               {"render_frame_file_format", "PngRenderBatchFrameFormatType"}}},
                             {"flow_consumed", 4.0},
                             {"composable_version_content_version", 2},
                             {"take_sequence_number", takeSeq},
                             {"take_name", nullptr},
                             {"composable_version_id", 201},
                             {"aspect_ratio_as_fraction", aspect},
                             {"owner_id", kCreatorId}};
    };
    // The aspect of 0.75 is the take's 1440 by 1920 as a single number.
    render(400, "r-demo-still", 300, 1, {{"frame_index", 0}, {"render_type_key", "StillRenderType"}},
           noStatus("DefaultRenderStatus"),
           Json::array({artifact("render-400-beauty.jpg", "BeautyPassRenderArtifactType"),
                        artifact("render-400-thumbnail.jpg", "ThumbnailRenderArtifactType")}),
           0.75);
    // The last frame is inclusive, so 0 to 47 makes the 48 frames of take 301.
    render(401, "r-demo-video", 301, 2,
           {{"frame_start", 0}, {"frame_end", 47}, {"render_type_key", "VideoRenderType"}},
           noStatus("DefaultRenderStatus"),
           Json::array({artifact("render-401-video.mp4", "VideoRenderArtifactType"),
                        artifact("render-401-master.m3u8", "HlsMasterRenderArtifactType"),
                        artifact("render-401-thumbnail.jpg", "ThumbnailRenderArtifactType")}),
           16.0 / 9.0);
    // A second render of take 301, a quarter done with 12 of 48 frames. It has no artifacts yet,
    // and job 500 below refers to it by id and uid.
    render(402, "r-demo-rendering", 301, 2,
           {{"frame_start", 0}, {"frame_end", 47}, {"render_type_key", "VideoRenderType"}},
           {{"rendered_frames", 12}, {"total_frames", 48}, {"status_type", "RenderingRenderStatus"}}, Json::array(),
           16.0 / 9.0);
    // The optimised still and its 1K preview, as the renderer delivers them.
    file("render-400-optimized.jpg", jpegBytes(1920, 1080, QColor(150, 40, 60), QColor(40, 90, 200)), "image/jpeg");
    file("render-400-1k.jpg", jpegBytes(1024, 576, QColor(150, 40, 60), QColor(40, 90, 200)), "image/jpeg");
    // Appends to the record already in the store, so the render call for 400 must have run. The
    // order of the list is then beauty, thumbnail, optimised, 1K.
    store.renders[400]["artifacts"].push_back(
        artifact("render-400-optimized.jpg", "BeautyPassOptimizedRenderArtifactType"));
    store.renders[400]["artifacts"].push_back(artifact("render-400-1k.jpg", "BeautyPass1KRenderArtifactType"));
    // Only with a stream folder configured does render 401 offer the high quality stream. The
    // placeholder ends in the render's uid rather than a file id, because no file is added to the
    // store for it here. Without the folder the render keeps its three artifacts.
    if (!options.streamDir.isEmpty()) {
        store.renders[401]["artifacts"].push_back(Json{{"download_url", "@stream:r-demo-video"},
                                                       {"download_expire", expire},
                                                       {"checksum", streamChecksum()},
                                                       {"artifact_type", {{"type_key", "HlsHqRenderArtifactType"}}}});
    }
    store.renders[400]["thumbnail_download_url"] = url("render-400-thumbnail.jpg");
    store.renders[401]["thumbnail_download_url"] = url("render-401-thumbnail.jpg");

    // --- jobs: the render in progress and the take being processed ---
    store.jobs[500] = {{"uid", "job-render-402"},
                       {"job_type",
                        {{"render_uid", "r-demo-rendering"},
                         {"take_uid", "t-demo-video"},
                         {"render_id", 402},
                         {"job_type_key", "RenderJobType"}}}};
    // Names the take by both uid and id, which must be those of the take left in processing above.
    // The job for the render does the same with render 402.
    store.jobs[501] = {{"uid", "job-take-302"},
                       {"job_type", {{"take_uid", "t-demo-processing"}, {"take_id", 302}, {"job_type_key", "TakeJobType"}}}};

    // --- remote configuration, appcast, add-ons ---
    store.remoteConfig = {{"version", 3},
                          {"created_at", kCreated},
                          {"data", Json{{"entries",
                                         {{"windows_minimum_app_version", "1"},
                                          {"update_message", "Please update Quorvel Hub to keep working."},
                                          {"exposure_offset", "0.0"},
                                          {"exposure_scale_value", "1.0"},
                                          {"direction_light_intensity", "3.0"},
                                          {"direct_sun_hdri_intensity_multiplier", "1.0"},
                                          {"render_time_estimate_slope", "1.0"},
                                          {"render_time_estimate_intercept", "2.0"},
                                          {"render_time_per_token", "10.0"},
                                          {"render_time_still_multiplier", "1.0"},
                                          {"render_frame_file_format_png_multiplier", "1.0"},
                                          {"render_frame_file_format_open_exr_multiplier", "1.2"},
                                          {"render_frame_file_format_open_exr_multilayer_multiplier", "1.5"},
                                          {"render_resolution_720_multiplier", "0.75"},
                                          {"render_resolution_1080_multiplier", "1.0"},
                                          {"render_resolution_2k_multiplier", "1.5"},
                                          {"render_resolution_4k_multiplier", "2.0"},
                                          {"target_builder_version", "4.4.3"}}}}
                                       .dump()}};
    store.appcast = {{"build_version", "1.0.0"}, {"build_number", "1"}};
    seedAddons();
    // Lies above the ids this function writes, the highest being job 501, so that ids handed out
    // from here upwards do not meet them.
    store.nextId = 1000;
}

// Makes each extra asset by copying an existing one together with its current version, giving the
// copies new ids, and then changing the few fields that should differ. It relies on seedDemo
// having stored assets 110 and 111, version 213 and the creator, and it throws if one of the
// copied records is absent.
void LocalService::Impl::seedDemoAssets()
{
    // Copies of the glTF and Blender assets that differ where the asset
    // screens look: no thumbnail, published under a licence, a studio
    // preview with animations and audio, a version another member uploaded.
    auto asset = [this](qint64 id,
                        const std::string& uid,
                        const std::string& name,
                        qint64 from,
                        qint64 versionId,
                        const std::optional<QColor>& thumbnail) -> std::pair<Json&, Json&> {
        // A copy, so the source asset stays as it was. Whatever is not overwritten below is shared
        // with it, including the source file's URL and checksum, so no second source file is
        // stored.
        Json c = store.composables.at(from);
        c["id"] = id;
        c["uid"] = uid;
        c["name"] = name;
        c["current_composable_version_id"] = versionId;
        // Reaches the version through the source's current version id, read from the stored record
        // and not from the copy, whose id has just been changed.
        Json v = store.versions.at(store.composables.at(from)["current_composable_version_id"].get<qint64>());
        v["id"] = versionId;
        // Drops the leading "c-" from the uid, so "c-asset-crate" gives "cv-asset-crate-v1", the
        // same pattern as in seedDemo.
        v["uid"] = "cv-" + uid.substr(2) + "-v1";
        v["composable_id"] = id;
        // Points into the local copy, so the edits through it have to be done before that copy is
        // moved into the store below.
        Json& type = v["composable_type"]["asset_type"];
        type["description"] = "A demo " + name;
        // With a colour, the asset gets a thumbnail file of its own instead of the source's.
        // Without one, the URL, the expiry and the background colour are all set to null, because
        // the copy would otherwise keep showing the source's picture.
        if (thumbnail) {
            const std::string thumb = "asset-" + std::to_string(id) + "-thumbnail.png";
            addFile(thumb, pngBytes(128, 128, *thumbnail), "image/png");
            type["thumbnail_download_url"] = "@url:" + thumb;
            type["thumbnail_download_expire"] = "@expire";
        } else {
            type["thumbnail_download_url"] = nullptr;
            type["thumbnail_download_expire"] = nullptr;
            type["background_hex"] = nullptr;
        }
        store.composables[id] = std::move(c);
        store.versions[versionId] = std::move(v);
        // Returns references to the stored records and not to the moved-from locals, so what the
        // caller changes afterwards lands in the store.
        return {store.composables[id], store.versions[versionId]};
    };
    auto published = [](Json licence) {
        return Json{{"license", std::move(licence)}, {"status_type", "PublishedComposableStatus"}};
    };

    // Needs no further changes: the missing thumbnail is its difference.
    asset(114, "c-asset-crate", "Crate", 110, 214, std::nullopt);

    // The binding copies a pair of references, so both names still stand for the records in the
    // store, and assigning to them changes what is served.
    auto [statue, statueVersion] = asset(115, "c-asset-statue", "Statue", 110, 215, QColor(170, 170, 180));
    statue["status"] = published({{"license_type", "CC0"}});
    // Replaces the null that the version lambda wrote. The position and rotation become JSON
    // arrays, because their braces hold plain numbers and not pairs that start with a string.
    statueVersion["splat"] = {
        {"uid", "splat-statue"},
        {"status",
         {{"scene_extras", {{"camera_start", {{"position", {0.0, 1.5, 3.0}}, {"rotation", {0.0, 0.0, 0.0, 1.0}}}}}},
          {"status_type", "DefaultSplatStatus"}}},
        {"artifacts", nullptr}};
    // Refers to a part inside the stored version. Replacing that version's composable_type as a
    // whole would leave this reference dangling, so the changes below go through single fields.
    Json& statueType = statueVersion["composable_type"]["asset_type"];
    statueType["blend_gen_status"]["audio_exists"] = true;
    addFile("proxy-215.glb", glbBytes("statue proxy"), "model/gltf-binary");
    // The copied status said that the proxy was still being generated. It is replaced whole by a
    // ready one, whose file was added just before so that its checksum can be read.
    statueType["proxy_status"] = {{"gltf_proxy_checksum", store.files["proxy-215.glb"].md5Base64},
                                  {"gltf_proxy_download_url", "@url:proxy-215.glb"},
                                  {"gltf_proxy_download_expire", "@expire"},
                                  {"animations", Json::array({{{"key", "Turn"}, {"frame_count", 24}}})},
                                  {"viewer_variant", nullptr},
                                  {"status_type", "ReadyProxyStatus"}};

    auto [rug, rugVersion] = asset(116, "c-asset-rug", "Rug", 111, 216, QColor(150, 90, 60));
    // This licence comes with the name of the original creator and the address of the original
    // asset, whereas the statue's CC0 entry has the licence type alone.
    rug["status"] = published({{"original_creator_name", "Demo Creator"},
                               {"original_asset_url", "https://example.com/rug"},
                               {"license_type", "CCBY4"}});
    (void)rugVersion;

    auto [lamp, lampVersion] = asset(117, "c-asset-shared-lamp", "Shared Lamp", 110, 217, QColor(220, 200, 120));
    (void)lamp;
    // Overrides the owner that came with the copy, using the same six keys that creatorBase
    // produces, so readers find one shape of owner whoever uploaded the version.
    lampVersion["owner"] = {{"id", 2},
                            {"uid", "creator-member"},
                            {"name", "Studio Member"},
                            {"username", "member"},
                            {"profile_picture_download_url", nullptr},
                            {"profile_picture_download_expire", nullptr}};

    // A second version of the Plant (113) being built, that nothing points at
    // yet: a test makes it the updating version with a patch.
    Json building = store.versions.at(213);
    // Still a copy of version 213 in the fields not set here, so it keeps composable id 113 and
    // the same source file. Composable 113 itself is not touched: its current version stays 213
    // and its updating version stays null.
    building["id"] = 218;
    building["uid"] = "cv-asset-usdz-v2";
    building["name"] = "V2";
    building["content_version"] = 2;
    building["status"] = {{"stage", "GeneratingProxyComposableBuildingStage"},
                          {"status_type", "BuildingComposableVersionStatus"}};
    store.versions[218] = std::move(building);

    // Counts the four copies, 114 to 117, which takes the total from 4 to 8. Version 218 is not
    // counted, as it belongs to an asset that already exists.
    store.creator["asset_count"] = store.creator["asset_count"].get<int>() + 4;
}

// Adds a scene that is a copy of composable 100 and version 201 with larger archives behind it, so
// seedDemo has to run first. The ids 150 and 250 are fixed, which allows for one large scene in a
// store.
void LocalService::Impl::seedLargeScene(int megabytes)
{
    // The cast comes before the multiplication so that it is done in 64 bits: 2048 megabytes are
    // 2147483648 bytes, one more than a 32-bit int can hold.
    const SceneArchives archives =
        makeSceneArchives(QDir(dataDir).filePath(QStringLiteral("work/scene-large")), qint64(megabytes) * 1024 * 1024);
    const StoredFile& base = addFileFromPath("scene-large-base.tar_zst", archives.base, "application/octet-stream");
    Json deltas = Json::array();
    // Lists the deltas in the order in which they apply, with file names counted from 1. The
    // checksum is that of the delta file itself.
    for (size_t i = 0; i < archives.deltas.size(); ++i) {
        const std::string id = "scene-large-delta-" + std::to_string(i + 1) + ".tar_delta";
        const StoredFile& f = addFileFromPath(id, archives.deltas[i], "application/octet-stream");
        deltas.push_back({{"delta_checksum", f.md5Base64}, {"delta_download_url", "@url:" + id}, {"delta_download_expire", "@expire"}});
    }
    // Looks before it indexes, because indexing a map with an unknown key would insert an empty
    // record. A missing one becomes an empty object here and is turned into an error below.
    Json composable = store.composables.count(100) ? store.composables[100] : Json::object();
    Json version = store.versions.count(201) ? store.versions[201] : Json::object();
    if (composable.empty() || version.empty()) {
        throw std::runtime_error("the large scene needs the demo seed");
    }
    composable["id"] = 150;
    composable["uid"] = "c-large-scene";
    composable["name"] = "Large Scene (" + std::to_string(megabytes) + " MB)";
    composable["current_composable_version_id"] = 250;
    // The copied scene had version 200 as its predecessor. That version belongs to composable 100,
    // so the link is cleared.
    composable["previous_composable_version_id"] = nullptr;
    version["id"] = 250;
    version["uid"] = "cv-large-scene-v1";
    version["composable_id"] = 150;
    version["content_version"] = 1;
    // Edits the copied ready status in place. The expiry placeholder, the performance figures and
    // the status type are kept from the copy, while the fields that describe the archives are
    // replaced. This must be done before the version is stored below, as that stores a copy.
    Json& status = version["composable_type"]["scene_type"]["blend_scene_status"];
    status["blend_src_checksum"] = base.md5Base64;
    status["blend_src_download_url"] = "@url:" + base.id;
    status["blend_deltas"] = deltas;
    // The last entry is the checksum after all deltas, which fits because the list above names all
    // of them.
    status["blend_final_checksum"] = archives.checksums.back();
    store.composables[150] = composable;
    store.versions[250] = version;
    store.creator["scene_count"] = store.creator["scene_count"].get<int>() + 1;
}

// Video takes of the demo scene whose files are all distinct and about 50 MB
// a take together (most of it the backplate and the depth frames), for the
// take download benchmark.
void LocalService::Impl::seedBenchTakes(int count)
{
    // Take 301 is the template that is copied below, and its scene's take counts are raised at the
    // end.
    if (!store.takes.count(301)) {
        throw std::runtime_error("the bench takes need the demo seed");
    }
    // The state starts from a fixed value, so each run produces the same files and checksums. It
    // must not be zero, because the shifts and XORs below would then give nothing but zeros.
    std::uint64_t x = 0x9E3779B97F4A7C15ULL;
    // Produces random-looking bytes with a xorshift generator. The state is shared by all calls
    // and carries on from one to the next, so two files of the same size still get different
    // content.
    auto noise = [&x](qint64 size) {
        // The array starts uninitialised and is filled in steps of eight bytes, so the size has to
        // be a multiple of eight. The callers ask for 2 and 44 MiB, which are.
        QByteArray out(size, Qt::Uninitialized);
        for (qint64 i = 0; i + 8 <= size; i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::memcpy(out.data() + i, &x, 8);
        }
        return out;
    };
    auto exrFrames = [&](int frames, float nearMetres) {
        std::vector<std::pair<std::string, QByteArray>> files;
        // Frames are 0.001 metres apart, and the part taken from the generator stays below that,
        // at most 0.000996, so it cannot make one frame's start equal to the next. It is constant
        // within a take's two archives, which differ by their near distance, and changes when
        // noise is drawn for another take.
        for (int f = 0; f < frames; ++f) {
            char name[32];
            std::snprintf(name, sizeof name, "frame_%06d.exr", f);
            // A different ramp per frame, so no two archives are equal.
            files.emplace_back(name, exrBytes(640, 360, nearMetres + 0.001f * float(f) + float(x % 997) * 1e-6f));
        }
        return zipBytes(files);
    };
    // Held as a copy, so adding takes to the store does not affect it. Fields that are not
    // overwritten below stay those of take 301, such as its default render, frame settings and
    // thumbnail.
    const Json base = store.takes[301];
    for (int i = 0; i < count; ++i) {
        // Starts far above the value given to store.nextId, so these takes keep clear of ids
        // handed out while the service runs.
        const qint64 id = 2000000 + i;
        // Gives each take its own file ids, such as take-bench-0-depth.zip, so that no take
        // overwrites the files of another.
        const std::string p = "take-bench-" + std::to_string(i) + "-";
        // Stores a file and returns its URL placeholder and checksum in that order, which is the
        // order set reads them in.
        auto add = [&](const std::string& name, const QByteArray& bytes, const char* type) {
            const StoredFile& f = addFile(p + name, bytes, type);
            return std::make_pair(Json("@url:" + f.id), Json(f.md5Base64));
        };
        Json t = base;
        t["id"] = id;
        t["uid"] = "t-bench-" + std::to_string(i);
        t["sequence_number"] = 1000 + i;
        // Points into the copied take, so the files have to be set through it before the take is
        // moved into the store.
        Json& type = t["take_type"];
        // The prefix includes its last underscore: "video_ar_depth_" fills
        // video_ar_depth_download_url, video_ar_depth_checksum and video_ar_depth_download_expire.
        // These keys exist in the template, so its values are replaced.
        const auto set = [&](const std::string& prefix, const std::pair<Json, Json>& file) {
            type[prefix + "download_url"] = file.first;
            type[prefix + "checksum"] = file.second;
            type[prefix + "download_expire"] = "@expire";
        };
        set("frame_data_", add("frame-data.json", QByteArray("{\"frames\":") + QByteArray::number(i) + "}", "application/json"));
        set("video_ar_backplate_", add("backplate.mp4", noise(44 << 20), "video/mp4"));
        set("video_ar_audio_", add("audio.wav", noise(2 << 20), "audio/wav"));
        set("video_ar_depth_", add("depth.zip", exrFrames(8, 1.5f), "application/zip"));
        set("video_ar_human_depth_", add("human-depth.zip", exrFrames(8, 1.2f), "application/zip"));
        // Rebuilds the artifact list with a new file in place of the template's. The loop runs
        // once for each artifact of the template, so an empty list stays empty and no matte is
        // made.
        Json artifacts = Json::array();
        for (const auto& a : base.value("artifacts", Json::array())) {
            Json copy = a;
            const auto matte = add("matte.mp4", noise(2 << 20), "video/mp4");
            copy["download_url"] = matte.first;
            copy["checksum"] = matte.second;
            copy["download_expire"] = "@expire";
            artifacts.push_back(std::move(copy));
        }
        t["artifacts"] = std::move(artifacts);
        store.takes[id] = std::move(t);
    }
    // The copies carry the finished status of take 301, so both counts rise by the same number.
    // With count 2 they go from 3 and 2 to 5 and 4.
    store.composables[100]["take_count"] = store.composables[100]["take_count"].get<int>() + count;
    store.composables[100]["completed_take_count"] =
        store.composables[100]["completed_take_count"].get<int>() + count;
}

} // namespace qh::localservice
