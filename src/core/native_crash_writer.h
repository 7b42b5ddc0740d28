#pragma once
// The part of the native crash reports that runs when the process crashes,
// without Qt: a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) on
// POSIX, an unhandled exception (the unhandled-exception filter, a stack
// overflow included) or the CRT's abort() (SIGABRT) on Windows, or
// std::terminate writes a small report file (what happened, the faulting
// address, a backtrace, the app's version and build, the latest
// breadcrumbs), with the system's own write calls only. The breadcrumbs are
// copied into a preallocated ring as they come, so the handlers allocate
// nothing. core/native_crash_handler.h installs it and reads the reports.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qh::core::native_crash {

// A report's first line and its file name's ending.
inline constexpr std::string_view kReportMagic = "quorvel-native-crash\t1";
inline constexpr std::string_view kReportSuffix = ".crash";
// How many breadcrumbs the ring holds (the crash reporter's default).
inline constexpr std::size_t kBreadcrumbSlots = 100;

struct HandlerSetup {
    std::filesystem::path report; // written last, once the report is whole
    std::filesystem::path part;   // the report while it is written
    std::string version;
    std::string build;
    // Applied to the message of an exception that reaches std::terminate.
    std::string (*redact)(std::string_view) = nullptr;
};

// Installs the handlers (the first call; later ones only change the files
// and the version). False, with nothing changed, when a path is too long.
// Call early, from the main thread.
bool installHandlers(const HandlerSetup& setup);

// Copies a breadcrumb (already redacted) into the ring.
void recordBreadcrumb(std::int64_t micros, std::string_view level, std::string_view logger, std::string_view message);
// How many of the latest breadcrumbs a report carries (at most the ring's size).
void keepBreadcrumbs(std::size_t count);
void clearBreadcrumbs();

// Crashes the process on purpose, for the tests of the reports: "segv" (a
// write to an unmapped address), "abort", "terminate" (an exception that
// nothing catches) or "stack" (calls without end, which overflow the stack).
// Returns only for an unknown kind.
void crashOnPurpose(std::string_view kind);

} // namespace qh::core::native_crash
