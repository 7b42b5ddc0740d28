#include "app/bench_marks.h"

#include "core/logger.h"

#include <QByteArray>
#include <QEvent>
#include <QObject>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <string>

QH_LOGGER("bench_marks");

namespace qh::app {

namespace {

const std::string& marksFile()
{
    static const std::string file = qgetenv("QUORVEL_BENCH_MARKS").toStdString();
    return file;
}

// Removes itself after the first paint, so the widget's later paints cost nothing.
class FirstPaintFilter final : public QObject {
public:
    FirstPaintFilter(QWidget* widget, const char* name) : QObject(widget), m_name(name) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            benchMark(m_name);
            watched->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }

private:
    const char* m_name;
};

} // namespace

bool benchMarksEnabled()
{
    return !marksFile().empty();
}

void benchMark(const char* name)
{
    if (!benchMarksEnabled()) {
        return;
    }
    // steady_clock is CLOCK_MONOTONIC here, the clock every process of the machine shares.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const double ms = std::chrono::duration<double, std::milli>(now).count();
    // Opened per mark: a handful per run, and a line is complete even if the
    // driver ends the process right after reading it.
    std::FILE* out = std::fopen(marksFile().c_str(), "a");
    if (out == nullptr) {
        logger.warning("the benchmark marks cannot be written");
        return;
    }
    std::fprintf(out, "%s %.3f\n", name, ms);
    std::fclose(out);
}

void benchMarkFirstPaint(QWidget* widget, const char* name)
{
    if (!benchMarksEnabled() || widget == nullptr) {
        return;
    }
    widget->installEventFilter(new FirstPaintFilter(widget, name));
}

} // namespace qh::app
