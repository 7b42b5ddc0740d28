#pragma once
// MD5 checksums of dependency files.
//
// The service names every file by the standard base64 text of its MD5 digest
// (24 characters); file names in the dependency store carry the same digest
// as 32 lowercase hexadecimal digits. A checksum is read strictly: anything
// but the base64 of exactly 16 bytes is refused with a FormatError, so no
// path is ever built from an empty, truncated or malformed checksum.

#include <QCoroTask>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qh::core {

using Md5Digest = std::array<std::uint8_t, 16>;

// Line breaks inside the text are dropped first (the service's texts never
// have them, but base64 tools wrap lines). Throws FormatError.
Md5Digest checksumToDigest(std::string_view base64);
bool isValidChecksum(std::string_view base64);

// The lowercase hex text of the digest a checksum encodes. Throws FormatError.
std::string base64ToHex(std::string_view base64);

std::string digestToHex(const Md5Digest& digest);
std::string digestToBase64(const Md5Digest& digest);

// Reads the file as a stream. Blocking: call it on a worker, or use the
// asynchronous forms below. Throws FileSystemError for a missing or
// unreadable file.
Md5Digest md5OfFile(const std::filesystem::path& file);

// The file's MD5 computed on a worker thread: base64 (24 characters) and hex
// (32 characters).
QCoro::Task<std::string> getBase64Checksum(std::filesystem::path file);
QCoro::Task<std::string> getFileHexChecksum(std::filesystem::path file);

} // namespace qh::core
