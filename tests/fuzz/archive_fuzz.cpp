// A tar stream (or, built with QH_FUZZ_ZIP, a zip archive) extracted into a
// fresh folder: nothing may be written outside it, and only regular files
// and the folders that hold them may appear inside it.
//
// The extractor flushes every file it moves into place, and its folder. On a
// disk that costs a few milliseconds an entry and kept the search at a few
// dozen runs a second, so the work folder lives in memory (/dev/shm, a tmpfs,
// where a flush has nothing to do) whenever the machine has one: the product
// code runs unchanged, flushes included.

#include "fuzz_input.h"
#include "sync/scenes/tar_extractor.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Removed when the run ends (in memory it would otherwise stay until a reboot).
struct WorkFolder {
    fs::path path;
    ~WorkFolder()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

const fs::path& workFolder()
{
    static const WorkFolder folder{[] {
        // QH_FUZZ_WORK_ROOT picks another parent (to compare with a disk).
        std::error_code ec;
        const char* given = std::getenv("QH_FUZZ_WORK_ROOT");
        const bool inMemory = fs::is_directory("/dev/shm", ec);
        std::string pattern = std::string(given ? given : inMemory ? "/dev/shm" : "/tmp") + "/qh-archive-fuzz-XXXXXX";
        const char* made = ::mkdtemp(pattern.data());
        if (made == nullptr) {
            std::abort();
        }
        return fs::path(made);
    }()};
    return folder.path;
}

void checkOnlyRegularFilesInside(const fs::path& folder)
{
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const auto type = entry.symlink_status().type();
        if (type != fs::file_type::regular && type != fs::file_type::directory) {
            std::abort(); // a link, a device or a pipe was created
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fs::path root = workFolder();
    const fs::path archive = root / "input";
    const fs::path target = root / "box" / "scene";
    std::error_code ec;
    fs::remove_all(root / "box", ec);
    fs::create_directories(target);
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    qh::fuzz::refusedOrRead([&] {
#ifdef QH_FUZZ_ZIP
        qh::sync::TarExtractor::extractZip(archive, target, 0);
#else
        qh::sync::TarExtractor::extract(archive, target, 0);
#endif
    });
    // The fresh folder's parent holds the folder alone: nothing went beside it.
    std::size_t besides = 0;
    for (const auto& entry : fs::directory_iterator(root / "box")) {
        besides += entry.path() != target ? 1 : 0;
    }
    if (besides != 0) {
        std::abort();
    }
    checkOnlyRegularFilesInside(target);
    return 0;
}
