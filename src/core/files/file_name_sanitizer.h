#pragma once
// The one way a name from the service or the user becomes a file or folder
// name (export prefixes, take and artifact names, scene folders).
//
// Windows rules apply on every OS, so a folder made on one machine is valid on
// every other: the characters < > : " | ? * \ / and U+0000..U+001F become "_";
// white space is trimmed; leading dots and trailing dots and blanks go (Windows
// drops trailing ones itself, which would make the name on disk differ from
// the one the app keeps); a device name (CON, PRN, AUX, NUL, COM1..9, LPT1..9,
// in any case, before the first dot) gets a leading "_"; the result is at most
// 200 UTF-16 units and never ends inside a surrogate pair.
//
// The result is always one path component other than "." and "..", so joining
// it to a folder stays inside that folder. A name with nothing left falls back
// to the (equally sanitised) fallback, and to "_" when that is empty too.

#include <set>
#include <string>
#include <string_view>

namespace qh::core {

inline constexpr int kMaxFileNameUnits = 200;

std::string sanitizeFileName(std::string_view name, std::string_view fallback);

// The folder name of a new scene folder for a composable (to be joined to the
// scene location): the sanitised name, or "c-" and the uid when nothing of
// the name is left.
std::string intialBlendSceneFolder(std::string_view name, std::string_view composableUid);

// A name made of a stem from the user or the service and a tail the app
// chose (a number, an extension, both already valid): only the stem is
// cleaned and gives way to the length limit, so two names that differ in
// their tails stay different. The device rule looks at the whole name. A stem
// with nothing left gives the sanitised fallback.
std::string sanitizeFileName(std::string_view stem, std::string_view tail, std::string_view fallback);

// Names of files that go into one folder together. Windows compares names
// without regard to case, so "Beauty.exr" and "beauty.exr" are one file
// there: each name is made as the three-part sanitizeFileName() makes it and
// numbered ("-2", "-3", ... before the tail) until it matches no earlier name
// of the set in any case. A stem with nothing left gives way to the fallback
// stem, numbered and followed by the tail alike.
class UniqueFileNames {
public:
    std::string add(std::string_view stem, std::string_view tail, std::string_view fallbackStem);

private:
    std::set<std::u16string> m_taken; // case-folded
};

// A sanitised name in at most `units` UTF-16 units: as it is when it fits,
// else its beginning followed by "~" and eight hexadecimal digits of the MD5
// of the whole name, so one name always gives the same result and two long
// names that begin alike stay apart. The tag is kept whole, with at least one
// unit of the name before it where the name allows.
std::string shortenFileName(std::string_view name, int units);

} // namespace qh::core
