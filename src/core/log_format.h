#pragma once
// Pieces of the log lines about entities: "cache-load cv-<id> t=<ms>ms".

#include <QElapsedTimer>

#include <chrono>
#include <string>
#include <string_view>

namespace qh::core {

// " t=<whole milliseconds>ms"
inline std::string timingSuffix(std::chrono::nanoseconds elapsed)
{
    return " t=" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()) + "ms";
}

// "<operation> <text id> t=<ms>ms", such as "cache-load cv-42 t=3ms".
inline std::string timedLine(std::string_view operation, std::string_view textId,
                             std::chrono::nanoseconds elapsed)
{
    std::string line(operation);
    line += ' ';
    line += textId;
    line += timingSuffix(elapsed);
    return line;
}

// Measures the real time of one step for its log line (not the injectable
// clock: the figure is how long the app took, not a rule's time).
class LogStopwatch {
public:
    LogStopwatch() { m_timer.start(); }
    std::chrono::nanoseconds elapsed() const { return std::chrono::nanoseconds(m_timer.nsecsElapsed()); }
    std::string suffix() const { return timingSuffix(elapsed()); }
    std::string line(std::string_view operation, std::string_view textId) const
    {
        return timedLine(operation, textId, elapsed());
    }

private:
    QElapsedTimer m_timer;
};

} // namespace qh::core
