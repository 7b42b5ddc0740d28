#pragma once
// Names inside the dependency store and inside scene folders.
//
// A store file is named by the hex MD5 of its content, the tag "[Quorvel]"
// and its kind's extension; a ZIP dependency is unpacked into a folder named
// by the hex MD5 alone. The store relies on the invariant that each file's
// name, without tag and extension, is the MD5 of its bytes.

#include <filesystem>
#include <string>
#include <string_view>

namespace qh::core {

inline constexpr std::string_view kContentTag = "[Quorvel]";

// hex + "[Quorvel]" + extension. Throws FormatError for a malformed checksum.
std::string contentFileName(std::string_view checksum, std::string_view extension);

// The file of that name in dir.
std::filesystem::path checksumToFilePath(std::string_view checksum, const std::filesystem::path& dir,
                                         std::string_view extension);

// The folder dir/hex into which a ZIP dependency is unpacked.
std::filesystem::path checksumToFileDirectory(std::string_view checksum, const std::filesystem::path& dir);

std::filesystem::path sceneBlendLocator(const std::filesystem::path& sceneFolder);    // scene.blend
std::filesystem::path sceneManifestLocator(const std::filesystem::path& sceneFolder); // scene.yaml

} // namespace qh::core
