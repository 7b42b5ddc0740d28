#pragma once
// The one seam between text and std::filesystem paths: Qt's path strings here,
// UTF-8 text in core/files/path_text_utf8.h (the part without Qt). Going
// through UTF-16 keeps non-ASCII names intact on both POSIX (UTF-8 native)
// and Windows (wide native) builds.

#include "core/files/path_text_utf8.h"

#include <QString>

#include <filesystem>
#include <string>

namespace qh::core {

inline std::filesystem::path toPath(const QString& s)
{
    return std::filesystem::path(s.toStdU16String());
}

inline QString toQString(const std::filesystem::path& p)
{
    return QString::fromStdU16String(p.u16string());
}

} // namespace qh::core
