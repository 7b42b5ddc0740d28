#pragma once
// The crash-report layer: a bounded buffer of breadcrumbs made from log
// records, and reports of unhandled errors that carry the breadcrumbs
// collected so far. Reports are handed to a transport only when a DSN is set.
// Every text is redacted before it is kept. Safe from any thread.

#include "core/date_time.h"
#include "core/logger.h"

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qh::core {

enum class BreadcrumbLevel { debug, info, warning, error, fatal };

std::string_view toString(BreadcrumbLevel level);

// By the record's level name, compared as exact upper-case texts: "INFO" gives
// info, "WARNING" warning, "SEVERE" and "SHOUT" fatal, every other name debug.
BreadcrumbLevel breadcrumbLevelFor(std::string_view levelName);

struct Breadcrumb {
    std::string message;
    BreadcrumbLevel level = BreadcrumbLevel::debug;
    std::vector<std::pair<std::string, std::string>> data;
    Instant timestamp{};

    bool operator==(const Breadcrumb&) const = default;
};

// The breadcrumb of one log record: its message (redacted), the mapped level
// and {"logger_name": <logger>}.
Breadcrumb breadcrumbFor(const LogRecord& record);

// "https://<32 hex digits public key>@<ingest host>/<numeric project id>";
// plain http only towards a loopback host (the local stand-in service).
struct Dsn {
    std::string publicKey;
    std::string host; // with the port when the DSN names one
    std::string projectId;
    std::string scheme = "https";

    // nullopt for a text of any other shape.
    static std::optional<Dsn> parse(std::string_view text);
    std::string toString() const;
    bool operator==(const Dsn&) const = default;
};

// The DSN setting: the environment variable QUORVEL_CRASH_REPORT_DSN when it
// is set (empty turns reporting off), else the built-in value.
std::string crashReportDsnSetting();
extern const std::string_view kBuiltInCrashReportDsn;

struct CrashEvent {
    std::string exceptionType;
    std::string message;
    std::string context; // where it escaped, such as "spawn: load settings"
    std::vector<Breadcrumb> breadcrumbs;
    Instant timestamp{};
    // "generic" for an exception; "signalhandler" or "terminate" for a
    // native crash of an earlier run.
    std::string mechanism = "generic";
    std::vector<std::string> frames; // the backtrace, innermost first
    std::string release;             // "<version>+<build>" of the run that crashed; empty: this run
};

class CrashTransport {
public:
    using Delivered = std::function<void(bool delivered)>;

    virtual ~CrashTransport() = default;
    virtual void send(const Dsn& dsn, const CrashEvent& event) = 0;
    // Sends, then calls `done` (from any thread) with whether the service
    // took the report. A transport that cannot tell says true once it sent.
    virtual void sendThen(const Dsn& dsn, const CrashEvent& event, Delivered done)
    {
        send(dsn, event);
        if (done) {
            done(true);
        }
    }
};

class CrashReporter {
public:
    static constexpr std::size_t kDefaultMaxBreadcrumbs = 100;

    static CrashReporter& instance();

    // Sets the DSN (an empty or malformed text turns sending off) and the
    // transport that sends. Breadcrumbs collected before start() are kept.
    void start(std::string_view dsn, std::shared_ptr<CrashTransport> transport);
    std::optional<Dsn> dsn() const;

    void setMaxBreadcrumbs(std::size_t max);
    void addBreadcrumb(Breadcrumb crumb);
    std::vector<Breadcrumb> breadcrumbs() const;
    void clearBreadcrumbs();

    // Reports an error that reached no handler. The breadcrumbs stay for the
    // next report. Returns whether the report went to a transport.
    bool captureException(std::exception_ptr error, std::string_view context);
    // Reports a crash read back from an earlier run (its texts are redacted
    // here); `done` learns whether the service took it. Returns whether the
    // report went to a transport (`done` is not called otherwise).
    bool captureEvent(CrashEvent event, CrashTransport::Delivered done);

private:
    CrashReporter() = default;
    bool dispatch(const CrashEvent& event, CrashTransport::Delivered done);

    mutable std::mutex m_mutex;
    std::vector<Breadcrumb> m_ring;
    std::size_t m_head = 0; // the oldest entry once the ring is full
    std::size_t m_max = kDefaultMaxBreadcrumbs;
    std::optional<Dsn> m_dsn;
    std::shared_ptr<CrashTransport> m_transport;
};

} // namespace qh::core
