/*
 * Checks how store names are derived from a base64 checksum and how a scene folder's two fixed
 * files are located. The checksum is converted to hex before it becomes part of a path, since
 * base64 can contain a slash.
 */
#include "core/errors.h"
#include "core/files/content_names.h"

#include <gtest/gtest.h>

using namespace qh::core;

namespace {
// MD5 of the empty input.
constexpr const char* kEmptyMd5 = "1B0C2L2PlpHlcYnY0EgItt==";
// The same digest as kEmptyMd5, in the form used for names on disk.
constexpr const char* kEmptyHex = "d41d8cd98f00b204e9800998ecf8427e";
} // namespace

TEST(ContentNames, StoreFileIsHexTagAndExtension)
{
    const std::filesystem::path deps = "/store/deps";
    EXPECT_EQ(contentFileName(kEmptyMd5, ".tar_zst"), std::string(kEmptyHex) + "[Quorvel].tar_zst");
    EXPECT_EQ(checksumToFilePath(kEmptyMd5, deps, ".hdr"), deps / (std::string(kEmptyHex) + "[Quorvel].hdr"));
    // The directory form is the bare hex, without the tag or extension that file names carry.
    EXPECT_EQ(checksumToFileDirectory(kEmptyMd5, deps), deps / kEmptyHex);
}

TEST(ContentNames, NoPathFromABadChecksum)
{
    // The last entry is two adjacent literals joined into one string: a valid checksum with four
    // more digits after its padding.
    for (const char* bad : {"", "../../etc/passwd", "AAAA", "1B0C2L2PlpHlcYnY0EgItt=="
                                                                     "AAAA"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(checksumToFilePath(bad, "/store", ".tar"), FormatError);
        EXPECT_THROW(checksumToFileDirectory(bad, "/store"), FormatError);
    }
}

TEST(ContentNames, SceneFolderFiles)
{
    const std::filesystem::path folder = "/scenes/Backlot";
    EXPECT_EQ(sceneBlendLocator(folder), folder / "scene.blend");
    EXPECT_EQ(sceneManifestLocator(folder), folder / "scene.yaml");
}
