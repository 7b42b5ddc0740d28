// A tar stream (or, built with QH_FUZZ_ZIP, a zip archive) extracted into a
// fresh folder: nothing may be written outside it, and only regular files
// and the folders that hold them may appear inside it.

#include "fuzz_input.h"
#include "sync/scenes/tar_extractor.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

const fs::path& workFolder()
{
    static const fs::path folder = [] {
        char pattern[] = "/tmp/qh-archive-fuzz-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (made == nullptr) {
            std::abort();
        }
        return fs::path(made);
    }();
    return folder;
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
