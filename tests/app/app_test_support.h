#pragma once
// Shared pieces of the shell services' tests: captured log lines and the
// GraphQL layer on the local service (the rest is the kit of tests/support).

#include "core/logger.h"
#include "core/provider.h"

#include "support/service_client.h"
#include "support/temp_home.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qh::test {

// Every record of one logger while it lives; safe from worker threads.
class LogCapture {
public:
    explicit LogCapture(std::string loggerName);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<core::LogRecord> records() const;
    bool contains(core::LogLevel level, const std::string& text) const;
    std::size_t count() const;

private:
    std::string m_name;
    std::uint64_t m_id;
    mutable std::mutex m_mutex;
    std::vector<core::LogRecord> m_records;
    core::LogLevel m_previousLevel;
};

// Overrides the folders, the auth token and the GraphQL client state so that
// the container's GraphQL layer talks to the service and caches in `home`.
void useService(core::ProviderContainer& container, LocalServiceRun& service, const TempHome& home);

} // namespace qh::test
