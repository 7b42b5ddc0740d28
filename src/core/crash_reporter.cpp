/*
 * Collects breadcrumbs in a ring buffer and hands crash events to a transport. Each change to the
 * ring is passed on to the native crash handler under the same lock, so both see the changes in
 * the same order. captureException builds an event from a live exception and the current ring,
 * while captureEvent takes a finished event with its own breadcrumbs; both redact their texts and
 * end in dispatch. Until start() has supplied a valid DSN and a transport, dispatch returns false
 * and the event is dropped, though breadcrumbs are still collected.
 */
#include "core/crash_reporter.h"

#include "core/native_crash_handler.h"
#include "core/redact.h"

#include <QRegularExpression>

#include <chrono>
#include <cstdlib>
#include <typeinfo>

namespace qh::core {

// A placeholder of the documented shape; a release build sets the real one.
const std::string_view kBuiltInCrashReportDsn = "https://00000000000000000000000000000000@o0.ingest.example.invalid/0";

namespace {

Instant nowUtc()
{
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

std::string typeName(const std::type_info& type)
{
    return native_crash::demangle(type.name());
}

} // namespace

std::string_view toString(BreadcrumbLevel level)
{
    switch (level) {
    case BreadcrumbLevel::debug:
        return "debug";
    case BreadcrumbLevel::info:
        return "info";
    case BreadcrumbLevel::warning:
        return "warning";
    case BreadcrumbLevel::error:
        return "error";
    case BreadcrumbLevel::fatal:
        return "fatal";
    }
    // Reached only by a value outside the enumeration; the switch handles each named level.
    return "debug";
}

BreadcrumbLevel breadcrumbLevelFor(std::string_view levelName)
{
    if (levelName == "INFO") {
        return BreadcrumbLevel::info;
    }
    if (levelName == "WARNING") {
        return BreadcrumbLevel::warning;
    }
    if (levelName == "SEVERE" || levelName == "SHOUT") {
        return BreadcrumbLevel::fatal;
    }
    return BreadcrumbLevel::debug;
}

Breadcrumb breadcrumbFor(const LogRecord& record)
{
    return Breadcrumb{redactSecrets(record.message),
                      breadcrumbLevelFor(levelName(record.level)),
                      {{"logger_name", record.loggerName}},
                      record.time};
}

std::optional<Dsn> Dsn::parse(std::string_view text)
{
    static const QRegularExpression shape(QStringLiteral(
        R"(^(https?)://([0-9a-fA-F]{32})@([A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?)*(?::[0-9]{1,5})?)/([0-9]+)$)"));
    const auto match = shape.match(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    // The fields are filled in declaration order, which differs from the order in the text: key,
    // host with port, project, and the scheme last.
    Dsn dsn{match.captured(2).toStdString(),
            match.captured(3).toStdString(),
            match.captured(4).toStdString(),
            match.captured(1).toStdString()};
    if (dsn.scheme == "http") {
        // Reports carry breadcrumbs: they leave the machine only encrypted.
        const QString host = match.captured(3).section(QLatin1Char(':'), 0, 0);
        if (host != QStringLiteral("127.0.0.1")
            && host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) != 0) {
            return std::nullopt;
        }
    }
    return dsn;
}

std::string Dsn::toString() const
{
    return scheme + "://" + publicKey + "@" + host + "/" + projectId;
}

std::string crashReportDsnSetting()
{
    // The test is for a missing variable, not an empty one: an empty value is returned as it is,
    // and Dsn::parse turns it down.
    if (const char* fromEnv = std::getenv("QUORVEL_CRASH_REPORT_DSN"); fromEnv != nullptr) {
        return fromEnv;
    }
    return std::string(kBuiltInCrashReportDsn);
}

CrashReporter& CrashReporter::instance()
{
    static CrashReporter reporter;
    return reporter;
}

void CrashReporter::start(std::string_view dsn, std::shared_ptr<CrashTransport> transport)
{
    std::lock_guard lock(m_mutex);
    m_dsn = Dsn::parse(dsn);
    m_transport = std::move(transport);
}

std::optional<Dsn> CrashReporter::dsn() const
{
    std::lock_guard lock(m_mutex);
    return m_dsn;
}

// Unrolls the ring into oldest-first order before resizing, since head and modulo are valid only
// for the old size. With five entries and the head at 2 the order is slots 2, 3, 4, 0, 1; a new
// limit of 3 keeps 4, 0 and 1, the newest.
void CrashReporter::setMaxBreadcrumbs(std::size_t max)
{
    std::lock_guard lock(m_mutex);
    std::vector<Breadcrumb> ordered;
    for (std::size_t i = 0; i < m_ring.size(); ++i) {
        ordered.push_back(std::move(m_ring[(m_head + i) % m_ring.size()]));
    }
    // At least one slot must remain: with a limit of 0 and an empty ring, addBreadcrumb would
    // index an empty vector and take a remainder by zero.
    m_max = std::max<std::size_t>(max, 1);
    if (ordered.size() > m_max) {
        ordered.erase(ordered.begin(), ordered.end() - static_cast<std::ptrdiff_t>(m_max));
    }
    m_ring = std::move(ordered);
    m_head = 0;
    native_crash::keepBreadcrumbs(m_max);
}

void CrashReporter::addBreadcrumb(Breadcrumb crumb)
{
    std::lock_guard lock(m_mutex);
    // Must come before the crumb is moved into the ring below.
    native_crash::recordBreadcrumb(crumb);
    if (m_ring.size() < m_max) {
        m_ring.push_back(std::move(crumb));
        return;
    }
    // The ring is full, so the head names the oldest entry. With a limit of 3, the fourth crumb
    // overwrites slot 0 and the head moves to 1, now the oldest.
    m_ring[m_head] = std::move(crumb);
    m_head = (m_head + 1) % m_ring.size();
}

std::vector<Breadcrumb> CrashReporter::breadcrumbs() const
{
    std::lock_guard lock(m_mutex);
    std::vector<Breadcrumb> out;
    out.reserve(m_ring.size());
    for (std::size_t i = 0; i < m_ring.size(); ++i) {
        out.push_back(m_ring[(m_head + i) % m_ring.size()]);
    }
    return out;
}

void CrashReporter::clearBreadcrumbs()
{
    std::lock_guard lock(m_mutex);
    m_ring.clear();
    m_head = 0;
    native_crash::clearBreadcrumbs();
}

bool CrashReporter::captureException(std::exception_ptr error, std::string_view context)
{
    CrashEvent event;
    event.context = redactSecrets(context);
    event.timestamp = nowUtc();
    // Rethrowing is how the type behind an exception_ptr is found. A null pointer and a thrown
    // object not derived from std::exception are both reported as "unknown", with no message.
    try {
        if (error) {
            std::rethrow_exception(error);
        }
        event.exceptionType = "unknown";
    } catch (const std::exception& e) {
        // The exception is caught by reference, so typeid gives the type actually thrown and not
        // the base class.
        event.exceptionType = typeName(typeid(e));
        event.message = redactSecrets(e.what());
    } catch (...) {
        event.exceptionType = "unknown";
    }
    // breadcrumbs() takes the mutex itself, and the mutex is not recursive, so this function must
    // not hold it here.
    event.breadcrumbs = breadcrumbs();
    return dispatch(event, {});
}

bool CrashReporter::dispatch(const CrashEvent& event, CrashTransport::Delivered done)
{
    std::optional<Dsn> target;
    std::shared_ptr<CrashTransport> transport;
    {
        std::lock_guard lock(m_mutex);
        target = m_dsn;
        transport = m_transport;
    }
    if (!target || !transport) {
        return false;
    }
    if (done) {
        transport->sendThen(*target, event, std::move(done));
    } else {
        transport->send(*target, event);
    }
    return true;
}

bool CrashReporter::captureEvent(CrashEvent event, CrashTransport::Delivered done)
{
    event.exceptionType = redactSecrets(event.exceptionType);
    event.message = redactSecrets(event.message);
    event.context = redactSecrets(event.context);
    for (auto& crumb : event.breadcrumbs) {
        crumb.message = redactSecrets(crumb.message);
    }
    return dispatch(event, std::move(done));
}

} // namespace qh::core
