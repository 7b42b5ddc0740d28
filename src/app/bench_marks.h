#pragma once
// Time marks for the start-up benchmark: with QUORVEL_BENCH_MARKS naming a
// file, the app appends one line per mark, "<name> <monotonic ms>", on the
// system-wide monotonic clock, so a driver that started the process can set
// its own reading beside them. Without the setting every call does nothing.

class QWidget;

namespace qh::app {

// Whether the setting asks for marks (read once per run).
bool benchMarksEnabled();

// Appends the mark `name` with the monotonic time of this call.
void benchMark(const char* name);

// Marks `name` at the first paint event `widget` receives.
void benchMarkFirstPaint(QWidget* widget, const char* name);

} // namespace qh::app
