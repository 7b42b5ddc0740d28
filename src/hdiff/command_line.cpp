/*
 * Turns the argument lists of the two tools into calls that patch or create a diff, and every
 * handled failure into one message and an exit code. Each command parses inside a guarded body, so
 * a usage error is thrown like an I/O or format error and takes the same way out. Both expect
 * exactly three paths, of which only the first may be empty, meaning there is no old file.
 */
#include "hdiff/command_line.h"

#include "core/files/path_text_utf8.h"
#include "hdiff/diff_writer.h"
#include "hdiff/errors.h"
#include "hdiff/patcher.h"

#include <charconv>
#include <filesystem>
#include <new>
#include <optional>
#include <ostream>

namespace qh::hdiff {

namespace {

int exitCodeFor(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::Usage:
        return kExitUsage;
    case ErrorKind::Io:
        return kExitIo;
    case ErrorKind::Format:
        return kExitBadDiff;
    case ErrorKind::Internal:
        return kExitInternal;
    }
    // Reached only for a value outside the listed kinds.
    return kExitInternal;
}

// Keeps just the last path component for messages, so /usr/bin/tool prints as tool. The fallback
// covers callers that pass no program name.
std::string programName(const std::vector<std::string>& argv, const char* fallback)
{
    if (argv.empty() || argv[0].empty()) {
        return fallback;
    }
    return core::toUtf8(core::pathFromUtf8(argv[0]).filename());
}

// Returns 0 when the body finishes. The std::exception handler has to stay last: bad_alloc and
// filesystem_error derive from it and would otherwise lose their own message or exit code.
template<typename Body>
int guarded(const std::string& prog, std::ostream& err, Body body)
{
    try {
        body();
        return 0;
    } catch (const HdiffError& e) {
        err << prog << ": " << e.what() << '\n';
        return exitCodeFor(e.kind());
    } catch (const std::bad_alloc&) {
        err << prog << ": out of memory\n";
        return kExitInternal;
    } catch (const std::filesystem::filesystem_error& e) {
        err << prog << ": " << e.what() << '\n';
        return kExitIo;
    } catch (const std::exception& e) {
        err << prog << ": " << e.what() << '\n';
        return kExitInternal;
    }
}

[[noreturn]] void usage(const std::string& text)
{
    throw HdiffError(ErrorKind::Usage, text);
}

} // namespace

int runPatchCommand(const std::vector<std::string>& argv, std::ostream& err,
                    std::function<void(const std::uint8_t*, std::size_t)> onOutput)
{
    const std::string prog = programName(argv, "quorvel-patch");
    return guarded(prog, err, [&] {
        PatchFileOptions options;
        // A caller that hashes the output keeps it (the rebuilt scene
        // archive) and flushes it before it takes its name.
        options.writeBack = bool(onOutput);
        // The test for an observer must come before this move, which may leave onOutput empty.
        options.onOutput = std::move(onOutput);
        std::vector<std::string> paths;
        for (std::size_t i = 1; i < argv.size(); ++i) {
            // -f counts anywhere, even after the paths. Other words starting with a dash are
            // options only until the first path, so a later -x is a file name; a lone - is a path
            // as well.
            if (argv[i] == "-f") {
                options.overwrite = true;
            } else if (argv[i].size() > 1 && argv[i][0] == '-' && paths.empty()) {
                usage("unknown option " + argv[i] + "\nusage: " + prog + " [-f] OLD DIFF OUT");
            } else {
                paths.push_back(argv[i]);
            }
        }
        if (paths.size() != 3) {
            usage("usage: " + prog + " [-f] OLD DIFF OUT   (OLD may be \"\" for no old file)");
        }
        if (paths[1].empty() || paths[2].empty()) {
            usage("only the old file may be given as \"\"");
        }
        std::optional<std::filesystem::path> old;
        if (!paths[0].empty()) {
            old = core::pathFromUtf8(paths[0]);
        }
        patchFile(old, core::pathFromUtf8(paths[1]), core::pathFromUtf8(paths[2]), options);
    });
}

int runDiffCommand(const std::vector<std::string>& argv, std::ostream& err)
{
    const std::string prog = programName(argv, "quorvel-diff");
    return guarded(prog, err, [&] {
        DiffOptions options;
        std::vector<std::string> paths;
        for (std::size_t i = 1; i < argv.size(); ++i) {
            const std::string& a = argv[i];
            if (a == "-f") {
                // As in the patch command, -f may follow the paths, but a level option after the
                // first path is taken as a path.
                options.overwrite = true;
            } else if (a.rfind("-c-zstd-", 0) == 0 && paths.empty()) {
                // The prefix is 8 characters long, so -c-zstd-19 leaves 19.
                const std::string level = a.substr(8);
                int value = -1;
                const auto res = std::from_chars(level.data(), level.data() + level.size(), value);
                // The whole text must be a number: 19x stops early at the x, an empty level sets
                // an error, and -5 parses but is below zero.
                if (res.ec != std::errc() || res.ptr != level.data() + level.size() || value < 0 ||
                    value > 22) {
                    usage("the zstd level in " + a + " must be 0 to 22");
                }
                // Level 0 is accepted and becomes 3; 1 to 22 pass unchanged. If the option is
                // repeated, the last one counts.
                options.zstdLevel = value == 0 ? 3 : value;
            } else if (a.size() > 1 && a[0] == '-' && paths.empty()) {
                usage("unknown option " + a + "\nusage: " + prog + " [-f] -c-zstd-N OLD NEW OUT");
            } else {
                paths.push_back(a);
            }
        }
        if (paths.size() != 3) {
            usage("usage: " + prog + " [-f] -c-zstd-N OLD NEW OUT   (OLD may be \"\" for no old file)");
        }
        if (paths[1].empty() || paths[2].empty()) {
            usage("only the old file may be given as \"\"");
        }
        // Left unset for an empty argument, so createDiffFile can tell no old file from a path.
        std::optional<std::filesystem::path> old;
        if (!paths[0].empty()) {
            old = core::pathFromUtf8(paths[0]);
        }
        createDiffFile(old, core::pathFromUtf8(paths[1]), core::pathFromUtf8(paths[2]), options);
    });
}

} // namespace qh::hdiff
