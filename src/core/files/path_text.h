#pragma once
// The one seam between text and std::filesystem paths: Qt's path strings here,
// UTF-8 text in core/files/path_text_utf8.h (the part without Qt). Qt's
// UTF-16 meets the native form directly: as it is on Windows (wide native),
// as UTF-8 on POSIX, so names outside ASCII stay intact on both.

#include "core/files/path_text_utf8.h"

#include <QString>

#include <filesystem>
#include <string>

namespace qh::core {

// The path a Qt path string names: the UTF-16 text as it is on Windows (a
// lone surrogate included), its UTF-8 form on POSIX.
inline std::filesystem::path toPath(const QString& s)
{
#ifdef _WIN32
    return std::filesystem::path(s.toStdWString());
#else
    return std::filesystem::path(s.toStdString());
#endif
}

// A path as a Qt path string. A POSIX name that is not valid UTF-8 gets
// U+FFFD for its stray bytes, as Qt's own file names do (the standard
// library's u16string() throws on it).
inline QString toQString(const std::filesystem::path& p)
{
#ifdef _WIN32
    return QString::fromStdWString(p.native());
#else
    return QString::fromStdString(p.native());
#endif
}

} // namespace qh::core
