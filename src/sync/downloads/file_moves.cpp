#include "sync/downloads/file_moves.h"

#include "core/files/durable_files.h"
#include "core/files/file_system_error.h"
#include "core/files/path_text.h"

#include <QUuid>

#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace qh::sync {

namespace fs = std::filesystem;
using core::flushFile;
using core::flushFolder;

namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& path, std::error_code ec)
{
    throw core::FileSystemError("cannot " + what + " " + core::toUtf8(path) + ": " + ec.message());
}

#ifdef _WIN32

std::error_code renameDurably(const fs::path& from, const fs::path& to, bool replace)
{
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!::MoveFileExW(from.c_str(), to.c_str(), flags)) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_NOT_SAME_DEVICE) {
            return std::make_error_code(std::errc::cross_device_link);
        }
        return {static_cast<int>(code), std::system_category()};
    }
    return {};
}

#else

std::error_code renameDurably(const fs::path& from, const fs::path& to, bool /*replace*/)
{
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
}

#endif

// Flushes `from`, renames it to `to` and flushes the folder of `to`.
std::error_code placeFile(const fs::path& from, const fs::path& to)
{
    flushFile(from);
    const std::error_code ec = renameDurably(from, to, true);
    if (!ec) {
        flushFolder(to.parent_path());
    }
    return ec;
}

} // namespace

fs::path temporarySibling(const fs::path& target)
{
    const std::string tag = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    return target.parent_path() / core::pathFromUtf8("." + core::toUtf8(target.filename()) + "." + tag + ".part");
}

bool isTemporarySibling(const fs::path& fileName)
{
    const QString name = QString::fromStdString(core::toUtf8(fileName.filename()));
    const QString suffix = QStringLiteral(".part");
    // ".", a name of at least one character, ".", the uuid, ".part".
    constexpr qsizetype kUuid = 36;
    if (!name.startsWith(QLatin1Char('.')) || !name.endsWith(suffix)
        || name.size() < 1 + 1 + 1 + kUuid + suffix.size()) {
        return false;
    }
    const qsizetype tagStart = name.size() - suffix.size() - kUuid;
    return name.at(tagStart - 1) == QLatin1Char('.') && !QUuid::fromString(name.mid(tagStart, kUuid)).isNull();
}

void copyFileInto(const fs::path& from, const fs::path& to)
{
    const fs::path part = temporarySibling(to);
    std::error_code ec;
    fs::copy_file(from, part, fs::copy_options::overwrite_existing, ec);
    try {
        if (!ec) {
            ec = placeFile(part, to);
        }
    } catch (...) {
        fs::remove(part, ec);
        throw;
    }
    if (ec) {
        std::error_code ignored;
        fs::remove(part, ignored);
        throw core::FileSystemError("cannot copy " + core::toUtf8(from) + " to " + core::toUtf8(to) + ": "
                                    + ec.message());
    }
}

void moveFileInto(const fs::path& from, const fs::path& to)
{
    const std::error_code ec = placeFile(from, to);
    if (!ec) {
        return;
    }
    if (ec != std::errc::cross_device_link) {
        throw core::FileSystemError("cannot move " + core::toUtf8(from) + " to " + core::toUtf8(to) + ": "
                                    + ec.message());
    }
    copyFileInto(from, to);
    std::error_code ignored;
    fs::remove(from, ignored);
}

namespace {

// Renames the folder `from` to `to`, which must not exist, after flushing
// every folder inside (and every file, unless each was flushed when it was
// moved into place).
void placeFolder(const fs::path& from, const fs::path& to, bool flushFiles)
{
    std::error_code ec;
    // A rename onto an empty folder would replace it silently.
    if (fs::exists(fs::symlink_status(to, ec))) {
        throw core::FileSystemError("cannot move " + core::toUtf8(from) + " to " + core::toUtf8(to)
                                    + ": the target exists");
    }
    for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::file_status st = it->symlink_status(ec);
        if (ec) {
            break;
        }
        if (flushFiles && fs::is_regular_file(st)) {
            flushFile(it->path());
        } else if (fs::is_directory(st)) {
            flushFolder(it->path());
        }
    }
    if (ec) {
        fail("read", from, ec);
    }
    flushFolder(from);
    ec = renameDurably(from, to, false);
    if (ec) {
        throw core::FileSystemError("cannot move " + core::toUtf8(from) + " to " + core::toUtf8(to) + ": "
                                    + ec.message());
    }
    flushFolder(to.parent_path());
}

} // namespace

void moveFolderInto(const fs::path& from, const fs::path& to)
{
    placeFolder(from, to, true);
}

void moveFilledFolderInto(const fs::path& from, const fs::path& to)
{
    placeFolder(from, to, false);
}

} // namespace qh::sync
