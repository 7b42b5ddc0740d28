/*
 * Sets up crash capture for this run and turns the report files of earlier runs into crash events
 * for the crash reporter. At start, install picks the two file names of the run and passes them,
 * with the build data and a redaction function, to the low-level handlers. Delivery takes the
 * other path: list the folder, read and parse each file, hand the event over, and delete the file
 * or keep it for another try. The parser mirrors the line format of the crash writer, so a change
 * to a key, a field count or the escaping has to be made on both sides.
 */
#include "core/native_crash_handler.h"

#include "core/build_info.h"
#include "core/files/path_text.h"
#include "core/logger.h"
#include "core/redact.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

QH_LOGGER("crash_reporter");

namespace qh::core::native_crash {

namespace {

namespace fs = std::filesystem;

unsigned long processId()
{
#ifdef _WIN32
    return ::GetCurrentProcessId();
#else
    return static_cast<unsigned long>(::getpid());
#endif
}

// Has the signature of the setup's function pointer; the terminate handler passes an exception's
// text through it before writing that text to the report.
std::string redactText(std::string_view text)
{
    return redactSecrets(text);
}

// Reverses the writer's copyEscaped. A backslash and the character after it are consumed as a
// pair, so an escaped backslash followed by n gives a backslash and an n, not a newline.
std::string unescape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A lone backslash at the very end has no partner and is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        out += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next;
    }
    return out;
}

// Splits at tabs and keeps empty fields: "a", tab, tab, "b" gives three. Even an empty line gives
// one field, so the caller may read the first without a check. The views point into the caller's
// text.
std::vector<std::string_view> fields(std::string_view line)
{
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        out.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) {
            return out;
        }
        start = tab + 1;
    }
}

// Takes decimal digits alone; a sign, a space or an empty field gives nullopt.
std::optional<std::int64_t> integer(std::string_view text)
{
    if (text.empty() || text.size() > 19) {
        return std::nullopt;
    }
    std::int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        v = v * 10 + (c - '0');
    }
    return v;
}

Instant instantOf(std::int64_t micros)
{
    return Instant(std::chrono::microseconds(micros));
}

// Compares with toString, which also produced the text when the breadcrumb was recorded. An
// unknown level becomes debug instead of costing the whole report.
BreadcrumbLevel levelOf(std::string_view text)
{
    for (auto level : {BreadcrumbLevel::debug,
                       BreadcrumbLevel::info,
                       BreadcrumbLevel::warning,
                       BreadcrumbLevel::error,
                       BreadcrumbLevel::fatal}) {
        if (toString(level) == text) {
            return level;
        }
    }
    return BreadcrumbLevel::debug;
}

} // namespace

std::string demangle(const std::string& name)
{
#if defined(__GNUG__)
    int status = 0;
    // With no buffer passed in, the result is allocated with malloc and has to go back through
    // free.
    char* demangled = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status == 0 && demangled != nullptr) {
        std::string out(demangled);
        std::free(demangled);
        return out;
    }
#endif
    return name;
}

bool install(const fs::path& folder)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        logger.warning("native crashes are not reported: cannot create " + toUtf8(folder) + ": " + ec.message());
        return false;
    }
    // Microseconds come first so that sorting the names sorts the runs by time; the process id
    // keeps apart two processes that start in the same microsecond.
    const std::string stamp = std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(
                                                 std::chrono::system_clock::now().time_since_epoch())
                                                 .count())
                              + "-" + std::to_string(processId());
    HandlerSetup setup;
    setup.report = folder / pathFromUtf8(stamp + std::string(kReportSuffix));
    // The leading dot and the other suffix hide an unfinished file from pendingReports. Both names
    // share a folder, so the final rename stays within one file system.
    setup.part = folder / pathFromUtf8("." + stamp + ".part");
    setup.version = build::kVersion;
    setup.build = std::to_string(build::kBuildNumber);
    setup.redact = &redactText;
    if (!installHandlers(setup)) {
        logger.warning("native crashes are not reported: the folder's path is too long");
        return false;
    }
    return true;
}

// Flattens a breadcrumb for the fixed slots of the ring. Without a "logger_name" entry the logger
// field stays empty; with several, the last one wins.
void recordBreadcrumb(const Breadcrumb& crumb)
{
    std::string_view loggerName;
    for (const auto& [key, value] : crumb.data) {
        if (key == "logger_name") {
            loggerName = value;
        }
    }
    recordBreadcrumb(crumb.timestamp.time_since_epoch().count(), toString(crumb.level), loggerName, crumb.message);
}

std::vector<fs::path> pendingReports(const fs::path& folder)
{
    std::vector<fs::path> out;
    std::error_code ec;
    // A folder that cannot be opened gives an empty list, and an error on the way ends the walk
    // with the files found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = toUtf8(it->path().filename());
        if (name.size() > kReportSuffix.size() && name.ends_with(kReportSuffix) && name.front() != '.'
            && it->is_regular_file(ec)) {
            out.push_back(it->path());
        }
    }
    // The names start with the time of the run.
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<CrashEvent> parseReport(std::string_view text)
{
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            return std::nullopt; // a report always ends with a newline
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // The size check comes first: it keeps front() and back() off an empty list and makes the
    // magic and "end" two separate lines.
    if (lines.size() < 2 || lines.front() != kReportMagic || lines.back() != "end") {
        return std::nullopt;
    }
    CrashEvent event;
    event.context = "native crash";
    std::string kind;
    std::string signalText;
    std::string address;
    std::string type;
    std::string message;
    std::string version;
    std::string buildNumber;
    // Skips the magic line and "end". A repeated single-value key overwrites the earlier one,
    // while frames and crumbs add up in file order. An unknown key or a wrong field count rejects
    // the whole report.
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        const auto f = fields(lines[i]);
        const std::string_view key = f[0];
        if (key == "kind" && f.size() == 2) {
            kind = f[1];
        } else if (key == "signal" && f.size() == 3 && integer(f[1])) {
            // The fields 11 and SIGSEGV become "SIGSEGV (signal 11)".
            signalText = std::string(f[2]) + " (signal " + std::string(f[1]) + ")";
            event.exceptionType = f[2];
        } else if (key == "exception" && f.size() == 3 && f[1].starts_with("0x")) {
            signalText = std::string(f[2]) + " (exception " + std::string(f[1]) + ")";
            event.exceptionType = f[2];
        } else if (key == "address" && f.size() == 2) {
            address = f[1];
        } else if (key == "type" && f.size() == 2) {
            type = demangle(std::string(f[1]));
        } else if (key == "message" && f.size() == 2) {
            message = unescape(f[1]);
        } else if (key == "version" && f.size() == 2) {
            version = unescape(f[1]);
        } else if (key == "build" && f.size() == 2) {
            buildNumber = unescape(f[1]);
        } else if (key == "time" && f.size() == 2 && integer(f[1])) {
            event.timestamp = instantOf(*integer(f[1]));
        } else if (key == "frame" && f.size() >= 2) {
            // The rest of the line is taken raw, since the writer does not escape frames and they
            // may contain tabs. Two fields prove that a tab follows the key, so the offset is in
            // range.
            event.frames.emplace_back(lines[i].substr(key.size() + 1));
        } else if (key == "crumb" && f.size() == 5 && integer(f[1])) {
            // The line holds time, level, logger, message; escaped tabs in the texts keep the
            // count at five.
            event.breadcrumbs.push_back(Breadcrumb{
                unescape(f[4]), levelOf(f[2]), {{"logger_name", unescape(f[3])}}, instantOf(*integer(f[1]))});
        } else {
            return std::nullopt;
        }
    }
    if ((kind == "signal" || kind == "exception") && !signalText.empty()) {
        // A signal on POSIX, an unhandled exception (the filter) on Windows.
        event.mechanism = kind == "signal" ? "signalhandler" : "exceptionfilter";
        // With address 0x10 this reads "SIGSEGV (signal 11) at 0x10".
        event.message = signalText + (address.empty() ? "" : " at " + address);
    } else if (kind == "terminate") {
        event.mechanism = "terminate";
        event.exceptionType = type.empty() ? "std::terminate" : type;
        event.message = message.empty() ? "terminate called" : message;
    } else {
        return std::nullopt;
    }
    if (!version.empty()) {
        // Version 1.2.0 and build 57 give "1.2.0+57".
        event.release = version + (buildNumber.empty() ? "" : "+" + buildNumber);
    }
    return event;
}

std::optional<CrashEvent> readReport(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // A report is a few kilobytes; anything far larger is none.
    std::string text(std::istreambuf_iterator<char>(in), {});
    // The limit is 1 MiB, or 1048576 bytes; a file of exactly that size still passes.
    if (text.size() > (1U << 20)) {
        return std::nullopt;
    }
    return parseReport(text);
}

std::size_t deliverPendingReports(const fs::path& folder)
{
    std::size_t handed = 0;
    for (const fs::path& file : pendingReports(folder)) {
        std::error_code ec;
        auto event = readReport(file);
        if (!event) {
            logger.warning("removing " + toUtf8(file.filename()) + ": it is no whole crash report");
            fs::remove(file, ec);
            continue;
        }
        // The callback holds its own copy of the path, so it may run after this loop has ended. A
        // failed delivery leaves the file in place, and the next call lists it again.
        const bool handedOver = CrashReporter::instance().captureEvent(std::move(*event), [file](bool delivered) {
            if (delivered) {
                std::error_code ignored;
                fs::remove(file, ignored);
            }
        });
        if (!handedOver) {
            logger.info("crash reporting is off: removing the report " + toUtf8(file.filename()) + " unsent");
            fs::remove(file, ec);
            continue;
        }
        // Counts events the reporter accepted; whether they arrived is known only to the callback.
        ++handed;
    }
    return handed;
}

} // namespace qh::core::native_crash
