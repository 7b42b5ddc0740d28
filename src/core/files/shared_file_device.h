#pragma once
// A QFile opened as SharedInputFile opens (core/files/shared_input_file.h):
// for reading only, with read, write and delete sharing on Windows, so that
// another program may replace or delete the file while the app reads it. Qt
// itself shares reads and writes but not deletes. For the Qt readers
// (hashes, upload bodies, image readers) of files that are not the app's own.

#include <QIODevice>

#include <filesystem>
#include <system_error>

class QFile;

namespace qh::core {

// Opens `file` on `path` for reading (ReadOnly and `extra`, say Unbuffered).
// Answers the system's error, empty on success; a folder is refused. The
// QFile then has no file name of its own: messages name `path`.
std::error_code openSharedForReading(QFile& file, const std::filesystem::path& path,
                                     QIODevice::OpenMode extra = QIODevice::NotOpen);

} // namespace qh::core
