#include "core/native_crash_writer.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <execinfo.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>
#endif

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

namespace qh::core::native_crash {

namespace {

// --- The breadcrumb ring: fixed slots, written under the reporter's lock,
// read by the handler without one (a slot being written is skipped).

struct Slot {
    std::atomic<std::uint32_t> sequence{0}; // odd while the slot is written
    std::int64_t micros = 0;
    char level[8] = {};
    char logger[64] = {};
    char message[432] = {};
};

Slot g_slots[kBreadcrumbSlots];
std::atomic<std::uint64_t> g_written{0}; // breadcrumbs recorded so far
std::atomic<std::uint64_t> g_clearedAt{0};
std::atomic<std::size_t> g_keep{kBreadcrumbSlots};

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
// --- What the handler needs, prepared at install time.

#ifdef _WIN32
wchar_t g_reportPath[4096] = {};
wchar_t g_partPath[4096] = {};
#else
char g_reportPath[4096] = {};
char g_partPath[4096] = {};
#endif
char g_version[64] = {};
char g_build[24] = {};
std::atomic<bool> g_installed{false};
std::atomic<bool> g_reporting{false};
std::terminate_handler g_previousTerminate = nullptr;
std::string (*g_redact)(std::string_view) = nullptr;

// Writes to a file with the system's own write call alone (write(2),
// WriteFile), numbers formatted by hand: nothing here takes the heap or a
// lock, which the crash may hold.
class Out {
public:
#ifdef _WIN32
    using File = HANDLE;
#else
    using File = int;
#endif
    explicit Out(File file) : m_file(file) {}

    void text(const char* s)
    {
        bytes(s, std::strlen(s));
    }
    void bytes(const char* s, std::size_t n)
    {
        while (n > 0) {
#ifdef _WIN32
            DWORD written = 0;
            if (!::WriteFile(m_file, s, static_cast<DWORD>(std::min<std::size_t>(n, 1U << 30)), &written, nullptr)
                || written == 0) {
                return;
            }
            const std::size_t w = written;
#else
            const ssize_t w = ::write(m_file, s, n);
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                return;
            }
#endif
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
#ifdef _WIN32
    void wide(const wchar_t* s, int length)
    {
        char buffer[4 * 1024];
        const int n = ::WideCharToMultiByte(CP_UTF8, 0, s, length, buffer, sizeof buffer, nullptr, nullptr);
        if (n > 0) {
            bytes(buffer, static_cast<std::size_t>(n));
        }
    }
#endif

private:
    File m_file;
};

std::int64_t nowMicros()
{
#ifdef _WIN32
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    const std::uint64_t ticks = (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
    // 100 ns ticks since 1601-01-01.
    return static_cast<std::int64_t>(ticks / 10) - 11644473600000000LL;
#else
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
#endif
}

void writeBreadcrumbs(Out& out)
{
    const std::uint64_t written = g_written.load(std::memory_order_acquire);
    const std::uint64_t cleared = g_clearedAt.load(std::memory_order_acquire);
    const std::uint64_t available = std::min<std::uint64_t>(written - std::min(cleared, written), kBreadcrumbSlots);
    const std::uint64_t count = std::min<std::uint64_t>(available, g_keep.load(std::memory_order_relaxed));
    for (std::uint64_t i = written - count; i < written; ++i) {
        const Slot& slot = g_slots[i % kBreadcrumbSlots];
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

void writeDetails(Out& out, const char* type, const char* message)
{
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
}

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
    out.bytes(kReportMagic.data(), kReportMagic.size());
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
    writeDetails(out, type, message);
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

#ifdef _WIN32

LPTOP_LEVEL_EXCEPTION_FILTER g_previousFilter = nullptr;

const char* exceptionName(DWORD code)
{
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
        return "EXCEPTION_ACCESS_VIOLATION";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
        return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
    case EXCEPTION_DATATYPE_MISALIGNMENT:
        return "EXCEPTION_DATATYPE_MISALIGNMENT";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
        return "EXCEPTION_FLT_DIVIDE_BY_ZERO";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
        return "EXCEPTION_ILLEGAL_INSTRUCTION";
    case EXCEPTION_IN_PAGE_ERROR:
        return "EXCEPTION_IN_PAGE_ERROR";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
        return "EXCEPTION_INT_DIVIDE_BY_ZERO";
    case EXCEPTION_PRIV_INSTRUCTION:
        return "EXCEPTION_PRIV_INSTRUCTION";
    case EXCEPTION_STACK_OVERFLOW:
        return "EXCEPTION_STACK_OVERFLOW";
    case STATUS_HEAP_CORRUPTION:
        return "STATUS_HEAP_CORRUPTION";
    case STATUS_STACK_BUFFER_OVERRUN:
        return "STATUS_STACK_BUFFER_OVERRUN";
    default:
        return "EXCEPTION";
    }
}

// A frame as "<module>+<offset> [<address>]".
void writeFrame(Out& out, void* address)
{
    out.text("frame\t");
    HMODULE module = nullptr;
    wchar_t name[1024];
    if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             static_cast<LPCWSTR>(address),
                             &module)
        && module != nullptr) {
        const DWORD length = ::GetModuleFileNameW(module, name, static_cast<DWORD>(std::size(name)));
        out.wide(name, static_cast<int>(length));
        out.text("+");
        out.hex(reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(module));
        out.text(" ");
    }
    out.text("[");
    out.hex(reinterpret_cast<std::uintptr_t>(address));
    out.text("]\n");
}

// What happened: "exception <code> <name>" or, for the CRT's abort,
// "signal <number> SIGABRT", and the address; or nothing (a terminate report
// names the exception's type and message instead).
struct Event {
    DWORD code = 0;
    int signal = 0;
    std::uintptr_t address = 0;
};

#if defined(__x86_64__) || defined(_M_X64)
// The frames of a thread that cannot walk its own stack (it overflowed), from
// the registers it had at the fault: each caller's by the unwind tables of
// the image, a function without them (a leaf) by the return address on top
// of its stack, read only where the memory allows.
USHORT framesFrom(const CONTEXT& start, void** frames, USHORT capacity)
{
    CONTEXT context = start;
    USHORT n = 0;
    while (n < capacity && context.Rip != 0) {
        frames[n++] = reinterpret_cast<void*>(context.Rip);
        DWORD64 imageBase = 0;
        PRUNTIME_FUNCTION function = ::RtlLookupFunctionEntry(context.Rip, &imageBase, nullptr);
        if (function != nullptr) {
            void* handlerData = nullptr;
            DWORD64 establisher = 0;
            ::RtlVirtualUnwind(
                UNW_FLAG_NHANDLER, imageBase, context.Rip, function, &context, &handlerData, &establisher, nullptr);
        } else {
            DWORD64 returnAddress = 0;
            SIZE_T read = 0;
            if (!::ReadProcessMemory(::GetCurrentProcess(),
                                     reinterpret_cast<const void*>(context.Rsp),
                                     &returnAddress,
                                     sizeof returnAddress,
                                     &read)
                || read != sizeof returnAddress) {
                break;
            }
            context.Rip = returnAddress;
            context.Rsp += sizeof returnAddress;
        }
    }
    return n;
}
#endif

// `context`: the registers of the thread that crashed, when another thread
// writes its report; the frames are then that thread's.
void writeReport(const char* kind, const Event* event, const char* type, const char* message,
                 const CONTEXT* context = nullptr)
{
    HANDLE file = ::CreateFileW(g_partPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    Out out(file);
    out.bytes(kReportMagic.data(), kReportMagic.size());
    out.text("\nkind\t");
    out.text(kind);
    out.text("\n");
    if (event != nullptr && event->signal != 0) {
        out.text("signal\t");
        out.decimal(event->signal);
        out.text("\tSIGABRT\naddress\t");
        out.hex(event->address);
        out.text("\n");
    } else if (event != nullptr) {
        out.text("exception\t");
        out.hex(event->code);
        out.text("\t");
        out.text(exceptionName(event->code));
        out.text("\naddress\t");
        out.hex(event->address);
        out.text("\n");
    }
    writeDetails(out, type, message);
    void* frames[62];
    USHORT depth = 0;
#if defined(__x86_64__) || defined(_M_X64)
    if (context != nullptr) {
        depth = framesFrom(*context, frames, static_cast<USHORT>(std::size(frames)));
    }
#else
    (void)context;
#endif
    if (depth == 0) {
        depth = ::RtlCaptureStackBackTrace(0, static_cast<DWORD>(std::size(frames)), frames, nullptr);
    }
    for (USHORT i = 0; i < depth; ++i) {
        writeFrame(out, frames[i]);
    }
    writeBreadcrumbs(out);
    out.text("end\n");
    ::FlushFileBuffers(file);
    ::CloseHandle(file);
    ::MoveFileExW(g_partPath, g_reportPath, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

// A stack overflow leaves the thread that had it a few pages of stack: too
// few to write the report, and too few for the system to reach the
// unhandled-exception filter at all where the stack is deep (Wine ends the
// thread on the way). A vectored handler, which the system calls first,
// hands the crashed thread's registers to a thread started at install
// time, which waits for nothing else and writes the report, and then ends
// the process with the exception's code: nothing after a stack overflow can
// be trusted to end it.
struct OverflowReport {
    HANDLE wake = nullptr;
    HANDLE done = nullptr;
    Event event;
    CONTEXT context{};
};
OverflowReport g_overflow;

DWORD WINAPI overflowReporter(void*)
{
    if (::WaitForSingleObject(g_overflow.wake, INFINITE) == WAIT_OBJECT_0) {
        writeReport("exception", &g_overflow.event, nullptr, nullptr, &g_overflow.context);
        ::SetEvent(g_overflow.done);
    }
    return 0;
}

LONG WINAPI onStackOverflow(EXCEPTION_POINTERS* info)
{
    if (info == nullptr || info->ExceptionRecord == nullptr || info->ContextRecord == nullptr
        || info->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    if (!g_reporting.exchange(true)) {
        g_overflow.event.code = EXCEPTION_STACK_OVERFLOW;
        g_overflow.event.address = reinterpret_cast<std::uintptr_t>(info->ExceptionRecord->ExceptionAddress);
        g_overflow.context = *info->ContextRecord;
        ::SetEvent(g_overflow.wake);
        ::WaitForSingleObject(g_overflow.done, INFINITE);
    }
    ::TerminateProcess(::GetCurrentProcess(), EXCEPTION_STACK_OVERFLOW);
    return EXCEPTION_CONTINUE_SEARCH;
}

void installOverflowReporter()
{
    g_overflow.wake = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    g_overflow.done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (g_overflow.wake == nullptr || g_overflow.done == nullptr) {
        return;
    }
    // A small stack of its own: the report needs some 16 KB.
    HANDLE thread = ::CreateThread(
        nullptr, 256 * 1024, &overflowReporter, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) {
        return;
    }
    ::CloseHandle(thread);
    ::AddVectoredExceptionHandler(1, &onStackOverflow);
}

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* info)
{
    if (!g_reporting.exchange(true)) {
        Event event;
        if (info != nullptr && info->ExceptionRecord != nullptr) {
            const EXCEPTION_RECORD& record = *info->ExceptionRecord;
            event.code = record.ExceptionCode;
            // For a bad read or write, the address it went to; else where it happened.
            event.address = (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION
                             || record.ExceptionCode == EXCEPTION_IN_PAGE_ERROR)
                                    && record.NumberParameters >= 2
                                ? static_cast<std::uintptr_t>(record.ExceptionInformation[1])
                                : reinterpret_cast<std::uintptr_t>(record.ExceptionAddress);
        }
        writeReport("exception", &event, nullptr, nullptr);
    }
    // The filter that was there before says its part; the system's default
    // then ends the process.
    return g_previousFilter != nullptr ? g_previousFilter(info) : EXCEPTION_CONTINUE_SEARCH;
}

// The CRT's abort() raises SIGABRT, then ends the process (exit code 3)
// once the handler returns; the unhandled-exception filter never sees it.
using SignalHandler = void (*)(int);
SignalHandler g_previousAbort = nullptr;

void onAbort(int signal)
{
    if (!g_reporting.exchange(true)) {
        Event event;
        event.signal = signal;
        writeReport("signal", &event, nullptr, nullptr);
        // A handler that was there before says its part too.
        if (g_previousAbort != nullptr && g_previousAbort != SIG_DFL && g_previousAbort != SIG_IGN
            && g_previousAbort != SIG_ERR) {
            g_previousAbort(signal);
        }
    }
}

#endif

void onTerminate()
{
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
                    copyEscaped(
                        g_redact != nullptr ? g_redact(e.what()) : std::string(e.what()), message, sizeof message);
                } catch (...) {
                    message[0] = '\0';
                }
            } catch (...) {
            }
        }
#ifdef _WIN32
        writeReport("terminate", nullptr, type, message[0] != '\0' ? message : nullptr);
#else
        writeReport("terminate", 0, 0, type, message[0] != '\0' ? message : nullptr);
#endif
    }
    // The abort that follows is reported already.
#ifndef _WIN32
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGABRT, &fallback, nullptr);
#endif
    std::abort();
}

} // namespace

bool installHandlers(const HandlerSetup& setup)
{
#ifdef _WIN32
    const std::wstring& report = setup.report.native();
    const std::wstring& part = setup.part.native();
#else
    const std::string& report = setup.report.native();
    const std::string& part = setup.part.native();
#endif
    if (report.size() >= std::size(g_reportPath) || part.size() >= std::size(g_partPath)) {
        return false;
    }
    std::copy(report.c_str(), report.c_str() + report.size() + 1, g_reportPath);
    std::copy(part.c_str(), part.c_str() + part.size() + 1, g_partPath);
    copyEscaped(setup.version, g_version, sizeof g_version);
    copyEscaped(setup.build, g_build, sizeof g_build);
    g_redact = setup.redact;

    if (g_installed.exchange(true)) {
        return true; // the handlers are in place; only the files changed
    }
#ifdef _WIN32
    g_previousFilter = ::SetUnhandledExceptionFilter(&onUnhandledException);
    installOverflowReporter();
    g_previousAbort = std::signal(SIGABRT, &onAbort);
#if defined(_UCRT) || defined(_MSC_VER)
    // Once the handler returns, the process ends with exit code 3: no message
    // box and no hand-over to Windows Error Reporting, which would end it
    // without the report.
    _set_abort_behavior(0, _WRITE_ABORT_MSG | _CALL_REPORTFAULT);
#endif
#else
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
#endif
    g_previousTerminate = std::set_terminate(&onTerminate);
    return true;
}

void recordBreadcrumb(std::int64_t micros, std::string_view level, std::string_view logger, std::string_view message)
{
    const std::uint64_t index = g_written.load(std::memory_order_relaxed);
    Slot& slot = g_slots[index % kBreadcrumbSlots];
    slot.sequence.fetch_add(1, std::memory_order_acq_rel);
    slot.micros = micros;
    copyEscaped(level, slot.level, sizeof slot.level);
    copyEscaped(logger, slot.logger, sizeof slot.logger);
    copyEscaped(message, slot.message, sizeof slot.message);
    slot.sequence.fetch_add(1, std::memory_order_acq_rel);
    g_written.store(index + 1, std::memory_order_release);
}

void keepBreadcrumbs(std::size_t count)
{
    g_keep.store(std::min(count, kBreadcrumbSlots), std::memory_order_relaxed);
}

void clearBreadcrumbs()
{
    g_clearedAt.store(g_written.load(std::memory_order_acquire), std::memory_order_release);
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

// Each call keeps a kilobyte on the stack and calls the next through a
// pointer, so that no compiler turns the calls into a loop.
int recurse(int depth);
int (*volatile g_recurse)(int) = &recurse;

int recurse(int depth)
{
    volatile char block[1024];
    block[0] = static_cast<char>(depth);
    return g_recurse(depth + 1) + block[0];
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
    } else if (kind == "stack") {
        g_recurse(0);
    }
}

} // namespace qh::core::native_crash
