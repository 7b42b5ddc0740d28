// The reference of the start-up benchmark: a bare Qt Widgets program that
// shows one label and, like the app under QUORVEL_BENCH_MARKS, appends
// "<name> <monotonic ms>" lines to that file: when main is entered and at the
// label's first paint. It links Qt Widgets only and runs until it is ended.
#include <QApplication>
#include <QByteArray>
#include <QEvent>
#include <QLabel>

#include <chrono>
#include <cstdio>

namespace {

void mark(const char* name)
{
    const QByteArray file = qgetenv("QUORVEL_BENCH_MARKS");
    if (file.isEmpty()) {
        return;
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
    if (std::FILE* out = std::fopen(file.constData(), "a")) {
        std::fprintf(out, "%s %.3f\n", name, ms);
        std::fclose(out);
    }
}

class FirstPaint final : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            mark("first_paint");
            watched->removeEventFilter(this);
        }
        return false;
    }
};

} // namespace

int main(int argc, char** argv)
{
    mark("main");
    QApplication app(argc, argv);
    mark("qt_ready");
    QLabel label(QStringLiteral("Quorvel Hub"));
    // The main window's size, so both sides fill the same area.
    label.resize(1152, 720);
    FirstPaint watcher;
    label.installEventFilter(&watcher);
    label.show();
    return QApplication::exec();
}
