/*
 * Derives store names and paths from a checksum, or scene paths from a folder, without touching
 * the disk. Both checksum paths go through base64ToHex, so a malformed checksum throws before a
 * path exists.
 */
#include "core/files/content_names.h"

#include "core/files/checksum_text.h"
#include "core/files/path_text_utf8.h"

namespace qh::core {

std::string contentFileName(std::string_view checksum, std::string_view extension)
{
    std::string name = base64ToHex(checksum);
    name += kContentTag;
    name += extension;
    return name;
}

std::filesystem::path checksumToFilePath(std::string_view checksum, const std::filesystem::path& dir,
                                         std::string_view extension)
{
    // Converted as UTF-8 explicitly, because on Windows a path built from a plain string would be
    // read in the local code page.
    return dir / pathFromUtf8(contentFileName(checksum, extension));
}

std::filesystem::path checksumToFileDirectory(std::string_view checksum, const std::filesystem::path& dir)
{
    return dir / pathFromUtf8(base64ToHex(checksum));
}

std::filesystem::path sceneBlendLocator(const std::filesystem::path& sceneFolder)
{
    return sceneFolder / "scene.blend";
}

std::filesystem::path sceneManifestLocator(const std::filesystem::path& sceneFolder)
{
    return sceneFolder / "scene.yaml";
}

} // namespace qh::core
