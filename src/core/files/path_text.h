#pragma once
// The one seam between Qt's path strings and std::filesystem paths. Going
// through UTF-16 keeps non-ASCII names intact on both POSIX (UTF-8 native)
// and Windows (wide native) builds.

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

// UTF-8 text of a path, for records, messages and JSON.
inline std::string toUtf8(const std::filesystem::path& p)
{
    return toQString(p).toStdString();
}

inline std::filesystem::path pathFromUtf8(const std::string& s)
{
    return toPath(QString::fromStdString(s));
}

} // namespace qh::core
