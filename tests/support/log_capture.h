#pragma once
// Collects the records of the root log stream while it lives (from any thread)
// and puts the root level back afterwards. It keeps every record, or those of
// one logger ("cache_database"), or of the loggers a prefix names
// ("cache_database*").

#include "core/logger.h"

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qh::test {

class LogCapture {
public:
    explicit LogCapture(core::LogLevel level = core::LogLevel::finer) : LogCapture(std::string(), level) {}
    explicit LogCapture(std::string loggerName, core::LogLevel level = core::LogLevel::all)
        : m_name(std::move(loggerName))
        , m_previous(core::logging::rootLevel())
    {
        core::logging::setRootLevel(level);
        m_id = core::logging::addRootHandler([this](const core::LogRecord& r) {
            if (kept(r.loggerName)) {
                std::lock_guard lock(m_mutex);
                m_records.push_back(r);
            }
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
    std::size_t count() const { return records().size(); }
    // Records of `level` whose message contains `part`.
    std::size_t count(core::LogLevel level, const std::string& part) const
    {
        std::size_t n = 0;
        for (const auto& r : records()) {
            n += (r.level == level && r.message.find(part) != std::string::npos) ? 1 : 0;
        }
        return n;
    }
    int count(const std::string& part, core::LogLevel level) const { return int(count(level, part)); }
    bool contains(core::LogLevel level, const std::string& part) const { return count(level, part) > 0; }
    // The messages of `level`, of every kept logger or of the one named.
    std::vector<std::string> lines(core::LogLevel level, std::string_view loggerName = {}) const
    {
        std::vector<std::string> out;
        for (const auto& r : records()) {
            if (r.level == level && (loggerName.empty() || r.loggerName == loggerName)) {
                out.push_back(r.message);
            }
        }
        return out;
    }

private:
    bool kept(const std::string& loggerName) const
    {
        if (m_name.empty()) {
            return true;
        }
        if (m_name.back() == '*') {
            return std::string_view(loggerName).starts_with(std::string_view(m_name).substr(0, m_name.size() - 1));
        }
        return loggerName == m_name;
    }

    std::string m_name;
    core::LogLevel m_previous;
    std::uint64_t m_id = 0;
    mutable std::mutex m_mutex;
    std::vector<core::LogRecord> m_records;
};

} // namespace qh::test
