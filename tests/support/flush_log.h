#pragma once
// A record of the fsync calls the process makes while a log is open: which
// file or folder was flushed, and whether the watched path existed at that
// moment (so a test can tell a flush before a rename from one after it). The
// calls still reach the system.

#include <filesystem>
#include <vector>

namespace qh::test {

struct Flush {
    std::filesystem::path path;
    bool folder = false;
    bool watchedExisted = false;
};

class FlushLog {
public:
    explicit FlushLog(std::filesystem::path watched);
    ~FlushLog();
    FlushLog(const FlushLog&) = delete;
    FlushLog& operator=(const FlushLog&) = delete;

    std::vector<Flush> flushes() const;
    // Whether `path` was flushed while the watched path did (or did not) exist.
    bool flushed(const std::filesystem::path& path, bool watchedExisted) const;
    // Whether some file (under whatever name) was flushed while the watched
    // path did not exist yet.
    bool fileFlushedBeforeWatched() const;
};

} // namespace qh::test
