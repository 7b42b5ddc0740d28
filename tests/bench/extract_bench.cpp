// Unpacks a scene archive with the app's extractor and prints the seconds it
// took, for run-extract-bench.sh. Two ways: into a folder in use (each file
// under a temporary name, placed in flushed batches) and as a new folder
// (unpacked beside its name, flushed whole and renamed into place).
//
// usage: extract_bench ARCHIVE FOLDER in-use|new

#include "core/files/path_text.h"
#include "sync/downloads/file_moves.h"
#include "sync/scenes/tar_extractor.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>

using namespace qh;

int main(int argc, char** argv)
{
    if (argc != 4 || (std::strcmp(argv[3], "in-use") != 0 && std::strcmp(argv[3], "new") != 0)) {
        std::fprintf(stderr, "usage: extract_bench ARCHIVE FOLDER in-use|new\n");
        return 2;
    }
    const auto archive = core::pathFromUtf8(argv[1]);
    const auto folder = core::pathFromUtf8(argv[2]);
    try {
        const auto start = std::chrono::steady_clock::now();
        sync::TarExtraction report;
        if (std::strcmp(argv[3], "new") == 0) {
            const auto part = sync::temporarySibling(folder);
            report = sync::TarExtractor::extract(
                archive, part, sync::TarExtractor::kDefaultReserveBytes, sync::TarExtractor::Placement::direct);
            sync::moveFolderInto(part, folder);
        } else {
            report = sync::TarExtractor::extract(archive, folder);
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("files_written %d\napp_seconds %.3f\n", report.written, took.count());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "extraction failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
