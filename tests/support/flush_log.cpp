#include "flush_log.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

namespace qh::test {
namespace {

namespace fs = std::filesystem;

std::mutex g_mutex;
std::optional<fs::path> g_watched;
std::vector<Flush> g_flushes;

void record(int fd)
{
    std::lock_guard lock(g_mutex);
    if (!g_watched) {
        return;
    }
    std::error_code ec;
    const fs::path path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    struct stat st {};
    const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    g_flushes.push_back({path, folder, fs::exists(fs::symlink_status(*g_watched, ec))});
}

} // namespace

FlushLog::FlushLog(fs::path watched)
{
    std::lock_guard lock(g_mutex);
    g_watched = fs::weakly_canonical(watched);
    g_flushes.clear();
}

FlushLog::~FlushLog()
{
    std::lock_guard lock(g_mutex);
    g_watched.reset();
    g_flushes.clear();
}

std::vector<Flush> FlushLog::flushes() const
{
    std::lock_guard lock(g_mutex);
    return g_flushes;
}

bool FlushLog::flushed(const fs::path& path, bool watchedExisted) const
{
    const fs::path wanted = fs::weakly_canonical(path);
    const auto all = flushes();
    return std::any_of(
        all.begin(), all.end(), [&](const Flush& f) { return f.path == wanted && f.watchedExisted == watchedExisted; });
}

bool FlushLog::fileFlushedBeforeWatched() const
{
    const auto all = flushes();
    return std::any_of(all.begin(), all.end(), [](const Flush& f) { return !f.folder && !f.watchedExisted; });
}

} // namespace qh::test

// Every fsync of the process comes here first (the executable's definition
// comes before the C library's), is recorded, and goes on to the system.
extern "C" int fsync(int fd)
{
    qh::test::record(fd);
    return static_cast<int>(::syscall(SYS_fsync, fd));
}
