#pragma once
// MD5 checksums of dependency files, computed from the files; their text
// forms and the strict reading of a checksum are core/files/checksum_text.h.

#include "core/files/checksum_text.h"

#include <QCoroTask>

#include <filesystem>
#include <string>

namespace qh::core {

// Reads the file as a stream. Blocking: call it on a worker, or use the
// asynchronous forms below. Throws FileSystemError for a missing or
// unreadable file.
Md5Digest md5OfFile(const std::filesystem::path& file);

// The file's MD5 computed on a worker thread: base64 (24 characters) and hex
// (32 characters).
QCoro::Task<std::string> getBase64Checksum(std::filesystem::path file);
QCoro::Task<std::string> getFileHexChecksum(std::filesystem::path file);

} // namespace qh::core
