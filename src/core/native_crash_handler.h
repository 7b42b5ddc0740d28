#pragma once
// Reports of native crashes: a fatal signal, an unhandled Windows exception or
// std::terminate writes a small report file into the app's own folder
// (core/native_crash_writer.h, which needs no Qt). The next start reads the
// reports and sends them through the crash reporter; a report leaves the
// disk once it was delivered.

#include "core/crash_reporter.h"
#include "core/native_crash_writer.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qh::core::native_crash {

// Installs the handlers; reports go to `folder`, created here. Returns false
// (and installs nothing) when the folder cannot be created. Call once, early,
// from the main thread.
bool install(const std::filesystem::path& folder);

// Copies a breadcrumb (already redacted) into the ring of the handler; the
// crash reporter calls it for each breadcrumb it keeps.
void recordBreadcrumb(const Breadcrumb& crumb);

// The report files that earlier runs left in `folder`, oldest first.
std::vector<std::filesystem::path> pendingReports(const std::filesystem::path& folder);

// The crash event of a report file; nullopt for a file that is no whole report.
std::optional<CrashEvent> readReport(const std::filesystem::path& file);
std::optional<CrashEvent> parseReport(std::string_view text);

// Sends every pending report through the crash reporter and removes each one
// the service took. A file that is no report is removed with a warning; with
// reporting off the reports are removed unsent. Returns how many were handed
// to the transport.
std::size_t deliverPendingReports(const std::filesystem::path& folder);

// A C++ type name as written in the source, or `name` itself where it does not demangle.
std::string demangle(const std::string& name);

} // namespace qh::core::native_crash
