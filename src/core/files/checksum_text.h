#pragma once
// The text forms of MD5 checksums (core/files/checksums.h computes them from
// files). Needs no Qt.
//
// The service names every file by the standard base64 text of its MD5 digest
// (24 characters); file names in the dependency store carry the same digest
// as 32 lowercase hexadecimal digits. A checksum is read strictly: anything
// but the base64 of exactly 16 bytes is refused with a FormatError, so no
// path is ever built from an empty, truncated or malformed checksum.

#include <array>
#include <cstdint>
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

} // namespace qh::core
