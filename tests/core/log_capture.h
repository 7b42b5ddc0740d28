#pragma once
// Collects the records of the root log stream for one test and puts the root
// level back afterwards.

#include "core/logger.h"

#include <mutex>
#include <string>
#include <vector>

namespace qh::test {

class LogCapture {
public:
    explicit LogCapture(core::LogLevel level = core::LogLevel::finer)
        : m_previous(core::logging::rootLevel())
    {
        core::logging::setRootLevel(level);
        m_id = core::logging::addRootHandler([this](const core::LogRecord& r) {
            std::lock_guard lock(m_mutex);
            m_records.push_back(r);
        });
    }
    ~LogCapture()
    {
        core::logging::removeRootHandler(m_id);
        core::logging::setRootLevel(m_previous);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<core::LogRecord> records() const
    {
        std::lock_guard lock(m_mutex);
        return m_records;
    }
    // Records of `level` whose message contains `part`.
    std::size_t count(core::LogLevel level, const std::string& part) const
    {
        std::size_t n = 0;
        for (const auto& r : records()) {
            n += (r.level == level && r.message.find(part) != std::string::npos) ? 1 : 0;
        }
        return n;
    }

private:
    core::LogLevel m_previous;
    std::uint64_t m_id = 0;
    mutable std::mutex m_mutex;
    std::vector<core::LogRecord> m_records;
};

} // namespace qh::test
