#pragma once
// Rebuilds a Blender scene version's final archive from the dependency
// store: the compressed base patched from nothing, then each delta in order,
// on the diff and patch worker; the result must match the version's final
// checksum before it is moved into the store.

#include <QCoroTask>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace qh::model {
struct ComposableVersion;
}

namespace qh::sync {

class ArchiveStream;

// <store>/<hex>[Quorvel].tar. Throws core::FormatError for a malformed checksum.
std::filesystem::path getBlendFinalDepPath(std::string_view finalChecksum, const std::filesystem::path& storeDir);

// Works in a new folder inside tmpDir and moves the rebuilt archive to
// finalArchive (replacing a file there) only once its MD5 matched. Each
// intermediate archive is removed once the next patch is made from it, and
// the work folder when the rebuild ends, either way. Fails with
// "failed to decompress <base path>" when the base does not decompress, with
// "failed to compact" when a delta does not apply and with "checksum mismatch
// <computed> != <expected>" when the result is wrong; the store is untouched then.
//
// With a stream, the rebuilt archive's bytes also go to it while the last
// patch writes them (an extraction reads them before the archive is checked,
// into a folder no one sees yet); the stream is ended when the rebuild has
// its last byte, as incomplete when the rebuild failed before.
QCoro::Task<void> compactVersion(std::string finalChecksum, std::filesystem::path finalArchive,
                                 model::ComposableVersion version, std::filesystem::path storeDir,
                                 std::filesystem::path tmpDir, std::shared_ptr<ArchiveStream> stream = nullptr);

} // namespace qh::sync
