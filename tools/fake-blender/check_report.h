#pragma once
// The run log of one invocation: one line per check ("ok NAME" or
// "FAIL NAME: reason") and a closing line, on standard output and appended
// to the file named by FAKE_BLENDER_LOG. The closing line is the count of
// checks where Blender's own output has none of its own (the scene run, the
// security probe); Blender's command lines end as Blender's do.

#include <QString>
#include <QStringList>

namespace qh::fakeblender {

class CheckReport {
public:
    enum class Ending {
        checkCount,  // "N checks ok, M failed"
        blenderQuit, // "Blender quit", as Blender ends a background run
        none,        // nothing more (Blender's --version)
    };

    // Writes the "invocation" line to the log file (once per process).
    explicit CheckReport(const QStringList& arguments);

    void ok(const QString& name);
    void fail(const QString& name, const QString& reason);
    // ok when condition holds, else FAIL with the reason.
    bool expect(bool condition, const QString& name, const QString& reason);
    // Output that is not a check (what Blender itself prints).
    void print(const QString& line);
    void warn(const QString& line);
    void setEnding(Ending ending) { m_ending = ending; }

    int passed() const { return m_passed; }
    int failed() const { return m_failed; }
    // Writes the closing count and returns the exit code: 0 when every check
    // passed, else 1, unless FAKE_BLENDER_EXIT_CODE forces one.
    int finish();
    // Writes the closing count and returns the given code (bad input).
    int finishWith(int code);

private:
    void emitLine(const QString& line, bool toStderr = false);

    QString m_logPath;
    QString m_lastLine;
    Ending m_ending = Ending::checkCount;
    int m_passed = 0;
    int m_failed = 0;
    bool m_finished = false;
};

} // namespace qh::fakeblender
