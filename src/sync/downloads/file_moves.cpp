#include "sync/downloads/file_moves.h"

#include "core/files/file_system_error.h"
#include "core/files/path_text.h"

#include <QUuid>

#include <system_error>

namespace qh::sync {

namespace fs = std::filesystem;

fs::path temporarySibling(const fs::path& target)
{
    const std::string tag = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    return target.parent_path() / core::pathFromUtf8("." + core::toUtf8(target.filename()) + "." + tag + ".part");
}

void copyFileInto(const fs::path& from, const fs::path& to)
{
    const fs::path part = temporarySibling(to);
    std::error_code ec;
    fs::copy_file(from, part, fs::copy_options::overwrite_existing, ec);
    if (!ec) {
        fs::rename(part, to, ec);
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
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) {
        return;
    }
    if (ec != std::errc::cross_device_link) {
        throw core::FileSystemError("cannot move " + core::toUtf8(from) + " to " + core::toUtf8(to) + ": "
                                    + ec.message());
    }
    copyFileInto(from, to);
    fs::remove(from, ec);
}

} // namespace qh::sync
