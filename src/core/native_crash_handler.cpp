#include "core/native_crash_handler.h"

#include "core/build_info.h"
#include "core/files/path_text.h"
#include "core/logger.h"
#include "core/redact.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <typeinfo>

#ifndef _WIN32
#include <execinfo.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>
#endif

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

QH_LOGGER("crash_reporter");

namespace qh::core::native_crash {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMagic = "quorvel-native-crash\t1";
constexpr std::string_view kSuffix = ".crash";

// --- The breadcrumb ring: fixed slots, written under the reporter's lock,
// read by the handler without one (a slot being written is skipped).

constexpr std::size_t kSlots = CrashReporter::kDefaultMaxBreadcrumbs;

struct Slot {
    std::atomic<std::uint32_t> sequence{0}; // odd while the slot is written
    std::int64_t micros = 0;
    char level[8] = {};
    char logger[64] = {};
    char message[432] = {};
};

Slot g_slots[kSlots];
std::atomic<std::uint64_t> g_written{0}; // breadcrumbs recorded so far
std::atomic<std::uint64_t> g_clearedAt{0};
std::atomic<std::size_t> g_keep{kSlots};

// Copies `text` into `out` (NUL-terminated), escaping what would break the
// report's lines and cutting at a whole UTF-8 character.
void copyEscaped(std::string_view text, char* out, std::size_t capacity)
{
    std::size_t n = 0;
    for (char c : text) {
        const char* add = nullptr;
        char plain[2] = {c, 0};
        switch (c) {
        case '\\':
            add = "\\\\";
            break;
        case '\n':
            add = "\\n";
            break;
        case '\r':
            add = "\\r";
            break;
        case '\t':
            add = "\\t";
            break;
        default:
            add = plain;
        }
        const std::size_t len = std::strlen(add);
        if (n + len + 1 > capacity) {
            // Never end in the middle of a character.
            while (n > 0 && (static_cast<unsigned char>(out[n - 1]) & 0xC0) == 0x80) {
                --n;
            }
            if (n > 0 && (static_cast<unsigned char>(out[n - 1]) & 0x80) != 0) {
                --n;
            }
            break;
        }
        std::memcpy(out + n, add, len);
        n += len;
    }
    out[n] = '\0';
}

std::string unescape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        out += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next;
    }
    return out;
}

// --- What the handler needs, prepared at install time.

char g_reportPath[1024] = {};
char g_partPath[1024] = {};
char g_version[64] = {};
char g_build[24] = {};
std::atomic<bool> g_installed{false};
std::atomic<bool> g_reporting{false};
std::terminate_handler g_previousTerminate = nullptr;

#ifndef _WIN32

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction g_previous[std::size(kSignals)];
alignas(16) char g_altStack[64 * 1024];

const char* signalName(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "SIGNAL";
    }
}

// Writes to a descriptor with write(2) alone, numbers formatted by hand.
class Out {
public:
    explicit Out(int fd) : m_fd(fd) {}

    void text(const char* s) { bytes(s, std::strlen(s)); }
    void bytes(const char* s, std::size_t n)
    {
        while (n > 0) {
            const ssize_t w = ::write(m_fd, s, n);
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                return;
            }
            s += w;
            n -= static_cast<std::size_t>(w);
        }
    }
    void decimal(std::int64_t v)
    {
        char buffer[24];
        std::size_t i = sizeof buffer;
        const bool negative = v < 0;
        std::uint64_t u = negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
        do {
            buffer[--i] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0);
        if (negative) {
            buffer[--i] = '-';
        }
        bytes(buffer + i, sizeof buffer - i);
    }
    void hex(std::uintptr_t v)
    {
        char buffer[2 + 2 * sizeof v];
        std::size_t i = sizeof buffer;
        do {
            buffer[--i] = "0123456789abcdef"[v & 0xF];
            v >>= 4;
        } while (v != 0);
        buffer[--i] = 'x';
        buffer[--i] = '0';
        bytes(buffer + i, sizeof buffer - i);
    }

private:
    int m_fd;
};

std::int64_t nowMicros()
{
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void writeBreadcrumbs(Out& out)
{
    const std::uint64_t written = g_written.load(std::memory_order_acquire);
    const std::uint64_t cleared = g_clearedAt.load(std::memory_order_acquire);
    const std::uint64_t available = std::min<std::uint64_t>(written - std::min(cleared, written), kSlots);
    const std::uint64_t count = std::min<std::uint64_t>(available, g_keep.load(std::memory_order_relaxed));
    for (std::uint64_t i = written - count; i < written; ++i) {
        const Slot& slot = g_slots[i % kSlots];
        const std::uint32_t sequence = slot.sequence.load(std::memory_order_acquire);
        if ((sequence & 1U) != 0) {
            continue;
        }
        out.text("crumb\t");
        out.decimal(slot.micros);
        out.text("\t");
        out.text(slot.level);
        out.text("\t");
        out.text(slot.logger);
        out.text("\t");
        out.text(slot.message);
        out.text("\n");
    }
}

// The whole report goes to the part name, reaches the disk and only then
// takes the report's name: a report cut off by a second fault is never read.
void writeReport(const char* kind, int signal, std::uintptr_t address, const char* type, const char* message)
{
    int fd = -1;
    do {
        fd = ::open(g_partPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return;
    }
    Out out(fd);
    out.bytes(kMagic.data(), kMagic.size());
    out.text("\nkind\t");
    out.text(kind);
    out.text("\n");
    if (signal != 0) {
        out.text("signal\t");
        out.decimal(signal);
        out.text("\t");
        out.text(signalName(signal));
        out.text("\naddress\t");
        out.hex(address);
        out.text("\n");
    }
    if (type != nullptr) {
        out.text("type\t");
        out.text(type);
        out.text("\n");
    }
    if (message != nullptr) {
        out.text("message\t");
        out.text(message);
        out.text("\n");
    }
    out.text("version\t");
    out.text(g_version);
    out.text("\nbuild\t");
    out.text(g_build);
    out.text("\ntime\t");
    out.decimal(nowMicros());
    out.text("\n");
    void* frames[64];
    const int depth = ::backtrace(frames, static_cast<int>(std::size(frames)));
    for (int i = 0; i < depth; ++i) {
        out.text("frame\t");
        ::backtrace_symbols_fd(&frames[i], 1, fd);
    }
    writeBreadcrumbs(out);
    out.text("end\n");
    ::fsync(fd);
    ::close(fd);
    ::rename(g_partPath, g_reportPath);
}

void passOn(int signal, siginfo_t* info, void* context)
{
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        if (kSignals[i] != signal) {
            continue;
        }
        const struct sigaction& previous = g_previous[i];
        if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
            previous.sa_sigaction(signal, info, context);
            return;
        }
        if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr) {
            previous.sa_handler(signal);
        }
    }
}

void onFatalSignal(int signal, siginfo_t* info, void* context)
{
    if (!g_reporting.exchange(true)) {
        const auto address = info != nullptr ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0;
        writeReport("signal", signal, address, nullptr, nullptr);
        // A handler that was there before (a sanitizer's) says its part too.
        passOn(signal, info, context);
    }
    // The default action ends the process: a fault happens again on return,
    // a raised signal is delivered once this handler returns.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    if (info == nullptr || info->si_code <= 0) {
        ::raise(signal);
    }
}

#endif

void onTerminate()
{
#ifndef _WIN32
    if (!g_reporting.exchange(true)) {
        const char* type = nullptr;
        char message[512] = {};
#if defined(__GNUG__)
        if (const std::type_info* t = abi::__cxa_current_exception_type(); t != nullptr) {
            type = t->name();
        }
#endif
        if (std::exception_ptr current = std::current_exception()) {
            try {
                std::rethrow_exception(current);
            } catch (const std::exception& e) {
                try {
                    copyEscaped(redactSecrets(e.what()), message, sizeof message);
                } catch (...) {
                    message[0] = '\0';
                }
            } catch (...) {
            }
        }
        writeReport("terminate", 0, 0, type, message[0] != '\0' ? message : nullptr);
    }
    // The abort that follows is reported already.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGABRT, &fallback, nullptr);
#endif
    std::abort();
}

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
#ifdef _WIN32
    return false;
#else
    const std::string stamp = std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(
                                                 std::chrono::system_clock::now().time_since_epoch())
                                                 .count())
                              + "-" + std::to_string(::getpid());
    const std::string report = toUtf8(folder / pathFromUtf8(stamp + std::string(kSuffix)));
    const std::string part = toUtf8(folder / pathFromUtf8("." + stamp + ".part"));
    if (report.size() >= sizeof g_reportPath || part.size() >= sizeof g_partPath) {
        logger.warning("native crashes are not reported: the folder's path is too long");
        return false;
    }
    std::memcpy(g_reportPath, report.c_str(), report.size() + 1);
    std::memcpy(g_partPath, part.c_str(), part.size() + 1);
    copyEscaped(build::kVersion, g_version, sizeof g_version);
    copyEscaped(std::to_string(build::kBuildNumber), g_build, sizeof g_build);

    if (g_installed.exchange(true)) {
        return true; // the handlers are in place; only the folder changed
    }
    // The first call loads what backtrace() needs, which the handler must not.
    void* warmUp[4];
    ::backtrace(warmUp, 4);

    // A stack of its own, so that a stack overflow can still be reported;
    // one that is there already (a sanitizer's) is kept.
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
        stack_t own{};
        own.ss_sp = g_altStack;
        own.ss_size = sizeof g_altStack;
        ::sigaltstack(&own, nullptr);
    }
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        struct sigaction action {};
        action.sa_sigaction = &onFatalSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(kSignals[i], &action, &g_previous[i]);
    }
    g_previousTerminate = std::set_terminate(&onTerminate);
    return true;
#endif
}

void recordBreadcrumb(const Breadcrumb& crumb)
{
    const std::uint64_t index = g_written.load(std::memory_order_relaxed);
    Slot& slot = g_slots[index % kSlots];
    slot.sequence.fetch_add(1, std::memory_order_acq_rel);
    slot.micros = crumb.timestamp.time_since_epoch().count();
    copyEscaped(toString(crumb.level), slot.level, sizeof slot.level);
    std::string_view loggerName;
    for (const auto& [key, value] : crumb.data) {
        if (key == "logger_name") {
            loggerName = value;
        }
    }
    copyEscaped(loggerName, slot.logger, sizeof slot.logger);
    copyEscaped(crumb.message, slot.message, sizeof slot.message);
    slot.sequence.fetch_add(1, std::memory_order_acq_rel);
    g_written.store(index + 1, std::memory_order_release);
}

void keepBreadcrumbs(std::size_t count)
{
    g_keep.store(std::min(count, kSlots), std::memory_order_relaxed);
}

void clearBreadcrumbs()
{
    g_clearedAt.store(g_written.load(std::memory_order_acquire), std::memory_order_release);
}

std::vector<fs::path> pendingReports(const fs::path& folder)
{
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = toUtf8(it->path().filename());
        if (name.size() > kSuffix.size() && name.ends_with(kSuffix) && name.front() != '.' && it->is_regular_file(ec)) {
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
    if (lines.size() < 2 || lines.front() != kMagic || lines.back() != "end") {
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
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        const auto f = fields(lines[i]);
        const std::string_view key = f[0];
        if (key == "kind" && f.size() == 2) {
            kind = f[1];
        } else if (key == "signal" && f.size() == 3 && integer(f[1])) {
            signalText = std::string(f[2]) + " (signal " + std::string(f[1]) + ")";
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
            event.frames.emplace_back(lines[i].substr(key.size() + 1));
        } else if (key == "crumb" && f.size() == 5 && integer(f[1])) {
            event.breadcrumbs.push_back(Breadcrumb{
                unescape(f[4]), levelOf(f[2]), {{"logger_name", unescape(f[3])}}, instantOf(*integer(f[1]))});
        } else {
            return std::nullopt;
        }
    }
    if (kind == "signal" && !signalText.empty()) {
        event.mechanism = "signalhandler";
        event.message = signalText + (address.empty() ? "" : " at " + address);
    } else if (kind == "terminate") {
        event.mechanism = "terminate";
        event.exceptionType = type.empty() ? "std::terminate" : type;
        event.message = message.empty() ? "terminate called" : message;
    } else {
        return std::nullopt;
    }
    if (!version.empty()) {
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
        ++handed;
    }
    return handed;
}

namespace {

void throwOnPurpose()
{
    throw std::runtime_error("crash on purpose");
}

// Called through a pointer the compiler cannot see through, so that nothing
// warns of the exception it lets reach the noexcept caller.
void (*volatile g_thrower)() = &throwOnPurpose;

void throwThroughNoexcept() noexcept
{
    g_thrower();
}

} // namespace

void crashOnPurpose(std::string_view kind)
{
    if (kind == "segv") {
        // Far from null, so that the null checks of a sanitizer do not stop it first.
        volatile int* unmapped = reinterpret_cast<volatile int*>(std::uintptr_t{16});
        *unmapped = 1;
    } else if (kind == "abort") {
        std::abort();
    } else if (kind == "terminate") {
        // Thrown through a function that may not throw: std::terminate.
        throwThroughNoexcept();
    }
}

} // namespace qh::core::native_crash
