// A program that installs the native crash handlers, records breadcrumbs and
// crashes as its arguments say: native_crash_child <folder> <kind>. The
// report's file is <folder>/child.crash.
#include "core/files/path_text_utf8.h"
#include "core/native_crash_writer.h"

#include <cstdio>
#include <string>

namespace {

int run(const std::filesystem::path& folder, const std::string& kind)
{
    using namespace qh::core::native_crash;
    HandlerSetup setup;
    setup.report = folder / "child.crash";
    setup.part = folder / ".child.part";
    setup.version = "1.2.3";
    setup.build = "7";
    if (!installHandlers(setup)) {
        std::fputs("cannot install the handlers\n", stderr);
        return 2;
    }
    recordBreadcrumb(1700000000000000, "info", "main", "started in J\u00fcrgen's folder");
    recordBreadcrumb(1700000000000001, "warning", "scene_sync", "tab\there, line one\nline two");
    recordBreadcrumb(1700000000000002, "debug", "main", "crashing on purpose: " + kind);
    crashOnPurpose(kind);
    std::fputs("unknown kind\n", stderr);
    return 2;
}

} // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        return 2;
    }
    return run(std::filesystem::path(argv[1]), qh::core::utf8FromUtf16(std::wstring_view(argv[2])));
}
#else
int main(int argc, char** argv)
{
    if (argc != 3) {
        return 2;
    }
    return run(qh::core::pathFromUtf8(argv[1]), argv[2]);
}
#endif
