// The scene list's frame benchmark: the app itself, started in this process
// as the executable starts it (signed in from a session kept just before),
// against a local service holding 1,000 extra scenes, and a fixed script in
// its main window: the list scrolled top to bottom a viewport at a time while
// its pages come in and the rows load their holders, and back to the top; the
// demo Blender scene opened, each of its tabs, back; Settings and Scenes
// again. Every paint of a window (the sync of its dirty widgets, from an
// update request or an expose) is timed, and a 16 ms precise timer records
// how late each of its ticks fires. Each paint's CPU time on the UI thread
// is noted beside its wall time: on a shared machine a paint's wall time
// holds whatever else ran meanwhile, its CPU time only its own work.
//
// The reference runs first, in the same process before the app starts: a
// bare QListView of as many texts, its rows as tall as the list's, in a
// window of the same size, under the same script (a click on its first row
// stands for the opening; it has no tabs, so it waits as long as the app's
// script does).
//
// Then the scene folder index: the demo Blender scene's detail on its Scene
// Files tab, and the index's full scans during 100 state changes of its
// version while its folder does not exist, then, after the version's download
// and extraction, during 1,000 more (each change a patched name pushed
// through the realtime channel).
//
// usage: scene_list_bench BASE-URL WORK-FOLDER   (under Xvfb, QT_QPA_PLATFORM=xcb;
//        the service started with --seed demo --feed-rows 1000)

#include "bench_service.h"

#include "app/desktop_startup.h"
#include "app/root_view.h"
#include "app/startup.h"
#include "auth/firebase_options.h"
#include "core/build_info.h"
#include "core/provider.h"
#include "sync/downloads/composable_version_download_controller.h"
#include "sync/holders/composable_version_state_controller.h"
#include "sync/scenes/scene_folder_index.h"
#include "ui/feeds/feed_list_model.h"
#include "ui/feeds/feeds.h"
#include "ui/feeds/infinite_scroll_paged_builder.h"
#include "ui/feeds/live_rows.h"
#include "ui/screens/dozizeri/dozizeri.h"
#include "ui/screens/dozizeri/tab_column.h"
#include "ui/screens/scenes/scene_card_painter.h"
#include "ui/screens/scenes/scene_detail.h"
#include "ui/screens/scenes/scene_detail_header.h"
#include "ui/screens/scenes/scenes_tab.h"
#include "ui/screens/shared/scene_detail_selections.h"
#include "ui/screens/takes/take_card_painter.h"
#include "ui/screens/takes/take_view.h"
#include "ui/widgets/quorvel_tab_bar.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QListView>
#include <QNetworkAccessManager>
#include <QScrollBar>
#include <QStringListModel>
#include <QStyledItemDelegate>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <time.h>

using namespace qh;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr int kStepMs = 50; // one viewport of scrolling per step

// The monotonic clock Qt's timers run on, in ns.
qint64 monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The CPU time the calling thread has used, in ns.
qint64 threadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Times the paints of every window: the outermost update request or expose
// a window receives is one paint (its dirty widgets drawn and flushed). Also
// notes where each pass of timers began: Qt fires every timer due in a pass
// back to back, each against the time it read once before the first.
class BenchApplication final : public QApplication {
public:
    using QApplication::QApplication;

    bool recording = false;
    std::vector<double> paints;
    // The UI thread's CPU time of each paint, beside `paints`.
    std::vector<double> paintsCpu;
    // The UI thread's CPU time of each event delivered from the event loop
    // (a turn: a paint, a timer, a posted call, input), in ms.
    std::vector<double> turnsCpu;
    // Each of those turns: when it began and ended (monotonic ns), its CPU
    // time, its event's type and who received it, to tell what held a late tick.
    struct Turn {
        qint64 start;
        qint64 end;
        double cpu;
        int type;
        QByteArray receiver;
    };
    std::vector<Turn> turns;

    // When the first timer event of the latest pass was delivered.
    qint64 timerPassStart() const { return m_passStart; }

    bool notify(QObject* receiver, QEvent* event) override
    {
        // Events of the workers' threads pass by: only the UI thread's are timed.
        if (QThread::currentThread() != thread()) {
            return QApplication::notify(receiver, event);
        }
        if (m_outer > 0) {
            return paintOrPass(receiver, event);
        }
        const bool timer = event->type() == QEvent::Timer;
        const qint64 start = monotonicNs();
        const int type = event->type();
        const QByteArray who = recording ? describe(receiver) : QByteArray();
        if (timer) {
            // Events of one pass follow each other at once; anything else
            // delivered in between, or a gap, starts another.
            if (!m_lastWasTimer || start - m_lastEnd > kSamePassNs) {
                m_passStart = start;
            }
        }
        ++m_outer;
        const qint64 cpu = recording ? threadCpuNs() : 0;
        const bool handled = paintOrPass(receiver, event);
        m_lastEnd = monotonicNs();
        if (recording) {
            turnsCpu.push_back(static_cast<double>(threadCpuNs() - cpu) / 1e6);
            turns.push_back({start, m_lastEnd, turnsCpu.back(), type, who});
        }
        --m_outer;
        m_lastWasTimer = timer;
        return handled;
    }

    // A receiver as its class and object name; a timer's as its parent's too
    // (a timer's own name says little of whose work it runs).
    static QByteArray describe(QObject* receiver)
    {
        QByteArray out = receiver->metaObject()->className();
        if (!receiver->objectName().isEmpty()) {
            out += " " + receiver->objectName().toUtf8();
        }
        if (receiver->parent() != nullptr && qobject_cast<QTimer*>(receiver) != nullptr) {
            out += " of " + describe(receiver->parent());
        }
        return out;
    }

private:
    static constexpr qint64 kSamePassNs = 200'000;

    bool paintOrPass(QObject* receiver, QEvent* event)
    {
        const bool paint = recording && m_depth == 0
                           && ((event->type() == QEvent::UpdateRequest || event->type() == QEvent::Expose)
                               && (receiver->isWindowType()
                                   || (receiver->isWidgetType() && static_cast<QWidget*>(receiver)->isWindow())));
        if (!paint) {
            return QApplication::notify(receiver, event);
        }
        ++m_depth;
        QElapsedTimer t;
        t.start();
        const qint64 cpu = threadCpuNs();
        const bool handled = QApplication::notify(receiver, event);
        paints.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        paintsCpu.push_back(static_cast<double>(threadCpuNs() - cpu) / 1e6);
        --m_depth;
        return handled;
    }

    int m_depth = 0;
    int m_outer = 0;
    bool m_lastWasTimer = false;
    qint64 m_lastEnd = 0;
    qint64 m_passStart = 0;
};

BenchApplication* benchApp()
{
    return static_cast<BenchApplication*>(QCoreApplication::instance());
}

// A 16 ms precise timer on the UI thread: how late each tick fires.
//
// Each tick is measured against the time Qt has it due. A repeating precise
// timer moves on one interval from its last due time; when that time has
// passed already at the start of the pass that fires the tick, the timer is
// due one interval after that start instead (the ticks in between never
// come). The start of the pass precedes this handler by whatever the timers
// fired before it took, so it comes from the application's note; the
// dispatcher's own answer (whole milliseconds, rounded up) bounds it, in case
// the note took two passes for one.
class TickProbe {
public:
    static constexpr qint64 kInterval = 16'000'000;

    TickProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(16);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            const qint64 now = monotonicNs();
            lateness.push_back(static_cast<double>(std::max<qint64>(0, now - m_due)) / 1e6);
            windows.push_back({m_due, now});
            const qint64 kept = m_due + kInterval;
            if (kept >= now) {
                m_due = kept; // not passed even now, so not at the pass's start either
                return;
            }
            const qint64 before = monotonicNs();
            const qint64 left = m_timer.remainingTime() * 1'000'000;
            const qint64 after = monotonicNs();
            const qint64 earliest = std::max(kept, before + left - 1'000'000);
            const qint64 latest = std::max(earliest, std::min(now + kInterval, after + left));
            m_due = std::clamp(benchApp()->timerPassStart() + kInterval, earliest, latest);
        });
    }
    void start()
    {
        lateness.clear();
        windows.clear();
        // Qt counts the first interval from its own reading of the clock, just after this one.
        m_due = monotonicNs() + kInterval;
        m_timer.start();
    }
    void stop() { m_timer.stop(); }

    std::vector<double> lateness;
    // Each tick's due time and when it fired (monotonic ns), beside `lateness`.
    std::vector<std::pair<qint64, qint64>> windows;

private:
    QTimer m_timer;
    qint64 m_due = 0;
};

struct Percentiles {
    std::size_t n = 0;
    double p50 = 0, p95 = 0, p99 = 0, max = 0;
    std::size_t over16 = 0;
};

Percentiles percentiles(std::vector<double> v)
{
    Percentiles p;
    p.n = v.size();
    if (v.empty()) {
        return p;
    }
    std::sort(v.begin(), v.end());
    const auto at = [&v](double q) {
        return v[std::min(v.size() - 1, static_cast<std::size_t>(q * double(v.size())))];
    };
    p.p50 = at(0.50);
    p.p95 = at(0.95);
    p.p99 = at(0.99);
    p.max = v.back();
    p.over16 = static_cast<std::size_t>(std::count_if(v.begin(), v.end(), [](double x) { return x > 16.0; }));
    return p;
}

void printRow(const char* what, const Percentiles& p)
{
    std::printf("  %-30s n %6zu  p50 %7.2f  p95 %7.2f  p99 %7.2f  max %7.2f ms  over 16 ms %zu\n",
                what,
                p.n,
                p.p50,
                p.p95,
                p.p99,
                p.max,
                p.over16);
}

// Waits in the event loop, `ms` long.
void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    bench::spinUntil([&] { return t.elapsed() >= ms; }, ms + 1000);
}

void require(bool ok, const char* what)
{
    if (!ok) {
        throw std::runtime_error(what);
    }
}

// Scrolls a viewport per step to the end, waiting there while `moreToCome`;
// `eachStep` runs after every step.
void scrollToEnd(QScrollBar& bar, int page, const std::function<bool()>& moreToCome,
                 const std::function<void()>& eachStep = {})
{
    QElapsedTimer sinceEnd;
    bool atEnd = false;
    bench::spinUntil(
        [&] {
            if (bar.value() >= bar.maximum()) {
                if (!atEnd) {
                    atEnd = true;
                    sinceEnd.start();
                }
                // The last page may still add rows once it lands.
                return !moreToCome() && sinceEnd.elapsed() > 500;
            }
            atEnd = false;
            bar.setValue(std::min(bar.value() + page, bar.maximum()));
            settle(kStepMs);
            if (eachStep) {
                eachStep();
            }
            return false;
        },
        600000);
}

// Scrolls a viewport per step back to the top.
void scrollToStart(QScrollBar& bar, int page)
{
    bench::spinUntil(
        [&] {
            if (bar.value() <= bar.minimum()) {
                return true;
            }
            bar.setValue(std::max(bar.value() - page, bar.minimum()));
            settle(kStepMs);
            return false;
        },
        600000);
}

struct Run {
    std::vector<double> paints;
    std::vector<double> paintsCpu;
    std::vector<double> ticks;
    int rows = 0;
    std::vector<double> turnsCpu;
    // Where each phase of the script begins in paints, ticks and turns.
    struct Phase {
        const char* name;
        std::size_t paint;
        std::size_t tick;
        std::size_t turn;
    };
    std::vector<Phase> phases;
    // For each tick more than 16 ms late: its phase, and the longest turns
    // that ran between its due time and its firing.
    std::vector<std::string> lateTicks;
};

const char* eventName(int type)
{
    switch (type) {
    case QEvent::Timer:
        return "timer";
    case QEvent::MetaCall:
        return "posted call";
    case QEvent::UpdateRequest:
        return "update request";
    case QEvent::Expose:
        return "expose";
    case QEvent::DeferredDelete:
        return "deferred delete";
    case QEvent::LayoutRequest:
        return "layout request";
    case QEvent::Polish:
    case QEvent::PolishRequest:
        return "polish";
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
        return "mouse button";
    default:
        return nullptr;
    }
}

std::vector<std::string> lateTicksOf(const TickProbe& probe, const std::vector<Run::Phase>& phases)
{
    const std::vector<BenchApplication::Turn>& turns = benchApp()->turns;
    std::vector<std::string> out;
    for (std::size_t i = 0; i < probe.lateness.size(); ++i) {
        if (probe.lateness[i] <= 16.0) {
            continue;
        }
        const auto [due, fired] = probe.windows[i];
        const char* phase = "";
        for (const Run::Phase& p : phases) {
            if (p.tick <= i) {
                phase = p.name;
            }
        }
        std::vector<const BenchApplication::Turn*> during;
        for (const BenchApplication::Turn& t : turns) {
            if (t.end > due && t.start < fired) {
                during.push_back(&t);
            }
        }
        std::sort(during.begin(), during.end(), [](const auto* a, const auto* b) {
            return a->end - a->start > b->end - b->start;
        });
        double cpu = 0;
        for (const auto* t : during) {
            cpu += t->cpu;
        }
        char line[256];
        std::snprintf(line,
                      sizeof line,
                      "  %.2f ms late in \"%s\": %zu turns, %.2f ms of CPU",
                      probe.lateness[i],
                      phase,
                      during.size(),
                      cpu);
        std::string text = line;
        for (std::size_t k = 0; k < std::min<std::size_t>(3, during.size()); ++k) {
            const auto& t = *during[k];
            const char* name = eventName(t.type);
            const std::string event = name != nullptr ? name : "event " + std::to_string(t.type);
            std::snprintf(line,
                          sizeof line,
                          "\n      %6.2f ms (CPU %6.2f) %s to %s",
                          static_cast<double>(t.end - t.start) / 1e6,
                          t.cpu,
                          event.c_str(),
                          t.receiver.constData());
            text += line;
        }
        out.push_back(std::move(text));
    }
    return out;
}

// Starts timing the paints, turns and ticks of a script.
void startRecording(TickProbe& probe)
{
    benchApp()->paints.clear();
    benchApp()->paintsCpu.clear();
    benchApp()->turnsCpu.clear();
    benchApp()->turns.clear();
    benchApp()->recording = true;
    probe.start();
}

// Ends the timing and gives what it recorded for `rows` rows.
Run stopRecording(TickProbe& probe, int rows, std::vector<Run::Phase> phases)
{
    probe.stop();
    benchApp()->recording = false;
    std::vector<std::string> late = lateTicksOf(probe, phases);
    return {benchApp()->paints,
            benchApp()->paintsCpu,
            probe.lateness,
            rows,
            benchApp()->turnsCpu,
            std::move(phases),
            std::move(late)};
}

// The script's waits after the scroll, in ms: the open, each of three tabs,
// the back, Settings and Scenes.
constexpr int kOpenMs = 1500;
constexpr int kTabMs = 1000;
constexpr int kBackMs = 800;
constexpr int kSwitchMs = 1000;

// The reference's rows as tall as the scene list's, so both scroll as far.
class RowHeight final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), ui::SceneCardPainter::kRowHeight};
    }
};

Run referenceRun(int rows)
{
    QStringList texts;
    for (int i = 0; i < rows; ++i) {
        texts << QStringLiteral("Feed Scene %1").arg(i);
    }
    QStringListModel model(texts);
    QWidget window;
    window.resize(kWidth, kHeight);
    auto* column = new QVBoxLayout(&window);
    auto* view = new QListView(&window);
    view->setUniformItemSizes(true);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setModel(&model);
    view->setItemDelegate(new RowHeight(view));
    column->addWidget(view);
    window.show();
    require(QTest::qWaitForWindowExposed(&window), "the reference window did not show");
    settle(500);

    TickProbe probe;
    startRecording(probe);
    QScrollBar& bar = *view->verticalScrollBar();
    scrollToEnd(bar, view->viewport()->height(), [] { return false; });
    scrollToStart(bar, view->viewport()->height());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(model.index(0, 0)).center());
    settle(kOpenMs + 3 * kTabMs + kBackMs + 2 * kSwitchMs);
    return stopRecording(probe, model.rowCount(), {});
}

template <typename T>
T* findShown()
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        for (T* w : top->findChildren<T*>()) {
            if (w->isVisible()) {
                return w;
            }
        }
    }
    return nullptr;
}

ui::TabButton* destination(const QString& label)
{
    auto* frame = findShown<ui::Dozizeri>();
    if (frame == nullptr) {
        return nullptr;
    }
    for (ui::TabButton* b : frame->tabColumn()->tabButtons()) {
        if (b->accessibleName() == label) {
            return b;
        }
    }
    return nullptr;
}

QModelIndex rowOf(ui::ScenesTabRoot& root, const std::string& uid)
{
    QAbstractItemModel& rows = *root.view().rowsView()->model();
    for (int r = 0; r < rows.rowCount(); ++r) {
        if (rows.index(r, 0).data(ui::feeds::FeedModelBase::KeyRole).toString().toStdString() == uid) {
            return rows.index(r, 0);
        }
    }
    return {};
}

Run appRun(ui::ScenesTab& tab)
{
    ui::ScenesTabRoot& root = tab.root();
    QAbstractItemView& rows = *root.view().rowsView();
    QScrollBar& bar = *root.view().scrollBar();
    auto more = [&root] {
        const auto& s = root.feed().state();
        return s.nextPageKey.has_value() && !s.error;
    };

    TickProbe probe;
    startRecording(probe);
    std::vector<Run::Phase> phases;
    const auto phase = [&](const char* name) {
        phases.push_back({name, benchApp()->paints.size(), probe.lateness.size(), benchApp()->turnsCpu.size()});
    };
    phase("scroll down, pages loading");
    scrollToEnd(bar, rows.viewport()->height(), more);
    const int loaded = rows.model()->rowCount();
    phase("scroll back up");

    scrollToStart(bar, rows.viewport()->height());
    // The feed's extra rows are copies whose versions belong to the demo scene,
    // so the demo Blender scene at the top is the one opened.
    const QModelIndex demo = rowOf(root, "c-demo-blender-scene");
    require(demo.isValid(), "the demo Blender scene is not in the feed");
    phase("open, tabs, back");
    QTest::mouseClick(rows.viewport(), Qt::LeftButton, {}, rows.visualRect(demo).center());
    settle(kOpenMs);
    auto* detail = qobject_cast<ui::SceneDetail*>(tab.top());
    require(detail != nullptr, "the scene did not open");
    require(bench::spinUntil([&] { return detail->versioned() != nullptr; }, 30000), "the detail showed no version");
    ui::QuorvelTabBarBase* bar2 = detail->versioned()->tabBar();
    for (int i = 1; i < bar2->tabCount(); ++i) {
        QTest::mouseClick(bar2->tab(i), Qt::LeftButton);
        settle(kTabMs);
    }
    QTest::mouseClick(bar2->tab(0), Qt::LeftButton);
    settle(kTabMs * (3 - bar2->tabCount() + 1));
    QTest::mouseClick(detail->versioned()->header()->backButton(), Qt::LeftButton);
    settle(kBackMs);
    ui::TabButton* settings = destination(QStringLiteral("Settings"));
    require(settings != nullptr, "no Settings tab");
    phase("Settings and back");
    QTest::mouseClick(settings, Qt::LeftButton);
    settle(kSwitchMs);
    QTest::mouseClick(destination(QStringLiteral("Scenes")), Qt::LeftButton);
    settle(kSwitchMs);
    return stopRecording(probe, loaded, phases);
}

// Left Shift held for the take table's clicks, as a user holds it.
class ShiftHeld final : public ui::feeds::KeyState {
public:
    bool leftShiftHeld() const override { return shift; }
    bool leftMetaHeld() const override { return false; }
    bool shift = false;
};

// A point in a take row's name, clear of its buttons.
QPoint inName(const QAbstractItemView& rows, int row)
{
    const QRect r = rows.visualRect(rows.model()->index(row, 0));
    return {r.left() + 40, r.center().y()};
}

// The takes script: the demo Blender scene opened on its Takes tab, the
// table scrolled to its end a viewport per step while its pages come in and
// the rows start their downloads, all loaded rows Shift-selected (a click on
// the first, a Shift-click on the last), then the other tabs and Takes again.
Run takesRun(core::ProviderContainer& container, ui::ScenesTab& tab, std::size_t& selected)
{
    ui::ScenesTabRoot& root = tab.root();
    QAbstractItemView& sceneRows = *root.view().rowsView();
    const QModelIndex demo = rowOf(root, "c-demo-blender-scene");
    require(demo.isValid(), "the demo Blender scene is not in the feed");

    TickProbe probe;
    startRecording(probe);
    std::vector<Run::Phase> phases;
    const auto phase = [&](const char* name) {
        phases.push_back({name, benchApp()->paints.size(), probe.lateness.size(), benchApp()->turnsCpu.size()});
    };
    phase("open on Takes");
    QTest::mouseClick(sceneRows.viewport(), Qt::LeftButton, {}, sceneRows.visualRect(demo).center());
    auto* detail = qobject_cast<ui::SceneDetail*>(tab.top());
    require(detail != nullptr, "the scene did not open");
    ui::TakeView* takes = nullptr;
    require(bench::spinUntil(
                [&] {
                    takes = detail->versioned() ? qobject_cast<ui::TakeView*>(detail->versioned()->tabContent())
                                                : nullptr;
                    return takes != nullptr && takes->view().rowsView()->model()->rowCount() > 0;
                },
                30000),
            "the takes table did not fill");
    settle(kOpenMs);
    ShiftHeld keys;
    takes->painter().setKeyState(keys);
    QAbstractItemView& rows = *takes->view().rowsView();
    QScrollBar& bar = *takes->view().scrollBar();
    auto more = [takes] {
        const auto& s = takes->feed().state();
        return s.nextPageKey.has_value() && !s.error;
    };
    phase("scroll down, pages and downloads");
    ui::TakeCardRows::Rows& live = takes->rows().live();
    live.resetPeak();
    // A viewport whose edges cut two rows shows one row more than one that
    // ends on a row's edge: the most seen at any step is the bound.
    int inSight = 0;
    const auto noteInSight = [&] {
        inSight = std::max(inSight, live.visibility().lastInSight() - live.visibility().firstInSight() + 1);
    };
    scrollToEnd(bar, rows.viewport()->height(), more, noteInSight);
    noteInSight();
    const int loaded = rows.model()->rowCount();
    std::printf(" live row holders while scrolling end to end: peak %zu, at most %d rows in sight + margin %d\n",
                live.peakLiveCount(),
                inSight,
                2 * ui::feeds::LiveRowsBase::kMargin);

    phase("Shift-select every row");
    QElapsedTimer sinceEnd;
    sinceEnd.start();
    bar.setValue(bar.minimum());
    settle(kStepMs);
    QTest::mouseClick(rows.viewport(), Qt::LeftButton, {}, inName(rows, 0));
    settle(kStepMs);
    bar.setValue(bar.maximum());
    // A row takes clicks once its take has synced (a shimmer row takes none,
    // and the demo's last takes never sync): the Shift-click goes to the
    // lowest row that takes it.
    auto selection = container.read(ui::selectedTakeCardsProvider);
    keys.shift = true;
    bench::spinUntil(
        [&] {
            settle(200);
            for (int row = loaded - 1; row > 0 && selection->state().size() <= 1; --row) {
                if (!rows.viewport()->rect().contains(inName(rows, row))) {
                    break;
                }
                QTest::mouseClick(rows.viewport(), Qt::LeftButton, {}, inName(rows, row));
            }
            return selection->state().size() > 1;
        },
        120000);
    std::fprintf(stderr,
                 " the bottom rows took clicks %lld ms after the end of the scroll\n",
                 static_cast<long long>(sinceEnd.elapsed()));
    keys.shift = false;
    settle(kTabMs);
    selected = selection->state().size();

    phase("the other tabs and Takes");
    ui::QuorvelTabBarBase* tabs = detail->versioned()->tabBar();
    for (int i = 1; i < tabs->tabCount(); ++i) {
        QTest::mouseClick(tabs->tab(i), Qt::LeftButton);
        settle(kTabMs);
    }
    QTest::mouseClick(tabs->tab(0), Qt::LeftButton);
    settle(kTabMs);
    return stopRecording(probe, loaded, phases);
}

// Patches the version's name until `changes` state changes of its holder were seen.
int changeVersion(core::ProviderContainer& container, QNetworkAccessManager& nam, const QString& base,
                  std::int64_t versionId, int changes, int& serial)
{
    auto holder = container.read(sync::composableVersionStateControllerProvider, versionId);
    int seen = 0;
    auto watch = container.listen(sync::composableVersionStateControllerProvider,
                                  versionId,
                                  [&seen](const sync::ComposableVersionState&) { ++seen; });
    while (seen < changes) {
        const int before = seen;
        bench::post(
            nam,
            base + QStringLiteral("/_test/patch"),
            {{"kind", "version"}, {"id", versionId}, {"diff", {{"name", "Bench " + std::to_string(++serial)}}}});
        if (!bench::spinUntil([&] { return seen > before; }, 10000)) {
            throw std::runtime_error("a patched version sent no state change");
        }
    }
    // The look-ups of the last changes run on a worker: let them end.
    settle(500);
    return seen;
}

void indexScans(core::ProviderContainer& container, ui::ScenesTab& tab, QNetworkAccessManager& nam, const QString& base)
{
    const std::string uid = "c-demo-blender-scene";
    constexpr std::int64_t kVersion = 201;
    ui::ScenesTabRoot& root = tab.root();
    const QModelIndex row = rowOf(root, uid);
    require(row.isValid(), "the demo Blender scene is not in the feed");
    tab.openScene(root.painter().rowPeek(row));
    auto* detail = qobject_cast<ui::SceneDetail*>(tab.top());
    require(detail != nullptr, "the scene did not open");
    require(bench::spinUntil([&] { return detail->versioned() != nullptr; }, 30000), "the detail showed no version");
    detail->versioned()->selectTab(ui::SceneDetailTabMode::sceneFiles());
    settle(1000);

    auto index = container.read(sync::sceneFolderIndexProvider);
    int serial = 0;
    const std::int64_t beforeAbsent = index->scanCount();
    const int absentChanges = changeVersion(container, nam, base, kVersion, 100, serial);
    const std::int64_t absentScans = index->scanCount() - beforeAbsent;

    auto version = container.read(sync::composableVersionStateControllerProvider, kVersion);
    require(version->state().data() != nullptr, "the version has no data");
    auto download = container.read(sync::composableVersionDownloadStateControllerProvider, kVersion);
    bool downloaded = false;
    auto run = [&]() -> QCoro::Task<void> {
        co_await download->downloadComposable(*version->state().data());
        downloaded = true;
    };
    auto downloading = run();
    require(bench::spinUntil([&] { return downloaded; }, 120000), "the scene version did not download");
    settle(1000);
    // The first look-up after the extraction.
    const std::int64_t first = index->scanCount();
    const int presentChanges = changeVersion(container, nam, base, kVersion, 1000, serial);
    const std::int64_t presentScans = index->scanCount() - first;

    std::printf("\nscene folder index, the Scene Files tab of %s (version %lld) shown\n",
                uid.c_str(),
                static_cast<long long>(kVersion));
    std::printf("  %-52s %6d changes  %6lld full scans\n",
                "folder not there (before the download)",
                absentChanges,
                static_cast<long long>(absentScans));
    std::printf("  %-52s %6d changes  %6lld full scans  (target: none)\n",
                "folder extracted, after its first look-up",
                presentChanges,
                static_cast<long long>(presentScans));
    tab.popToRoot();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "takes")) {
        std::fprintf(stderr, "usage: scene_list_bench BASE-URL WORK-FOLDER [takes]\n");
        return 2;
    }
    const bool takesScript = argc == 4;
    const QString base = QString::fromLocal8Bit(argv[1]);
    const QString work = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
    // The app's folders in a fresh home; no crash reports, no dialogs, no
    // session bus (so the session is kept in the owner-only file).
    const QString home = work + QStringLiteral("/home");
    const QString data = home + QStringLiteral("/data");
    qputenv("HOME", home.toLocal8Bit());
    qputenv("XDG_DATA_HOME", data.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/cache")).toLocal8Bit());
    qputenv("XDG_DOCUMENTS_DIR", (home + QStringLiteral("/Documents")).toLocal8Bit());
    qputenv("QUORVEL_SERVICE_URL", base.toLocal8Bit());
    qputenv("FIREBASE_AUTH_EMULATOR_HOST", QUrl(base).authority().toLocal8Bit());
    qputenv("QUORVEL_CRASH_REPORT_DSN", "");
    qputenv("QH_NO_DIALOGS", "1");
    qputenv("DBUS_SESSION_BUS_ADDRESS",
            (QStringLiteral("unix:path=") + work + QStringLiteral("/no-bus")).toLocal8Bit());

    BenchApplication qapp(argc, argv);
    QCoreApplication::setApplicationName(QString::fromUtf8(core::build::kAppName));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(core::build::kVersion));
    try {
        QNetworkAccessManager nam;
        const bench::SignedIn session = bench::signInSession(nam, base);
        require(!session.refreshToken.empty() && !session.uid.empty(), "the sign-in failed");
        require(bench::keepSession(data + QStringLiteral("/Quorvel Hub/session/sign_in_session.json"), session),
                "the session cannot be kept");

        // The scene list scrolls 1,000 extra scenes, the takes table 10,000 extra takes.
        const Run reference = referenceRun(takesScript ? 10000 : 1000);

        app::DesktopStartup steps(
            {.initAuthApp = {}, .initMediaLibrary = {}, .seams = app::Seams::desktop(), .lockFile = {}});
        auto started = app::runMain(steps, auth::FirebaseOptions::fromEnvironment(), std::string());
        require(bench::spinUntil([&] { return steps.rootView() != nullptr; }, 60000), "the app did not start");
        steps.rootView()->resize(kWidth, kHeight);
        ui::ScenesTab* tab = nullptr;
        require(bench::spinUntil(
                    [&] {
                        tab = findShown<ui::ScenesTab>();
                        return tab != nullptr && tab->root().view().rowsView()->model()->rowCount() > 0;
                    },
                    60000),
                "the scene list did not show");
        settle(2000);
        std::size_t selected = 0;
        const Run ours = takesScript ? takesRun(*steps.container(), *tab, selected) : appRun(*tab);

        std::printf("%s: the app's window and a bare QListView, %d x %d, one viewport per %d ms step\n",
                    takesScript ? "takes table" : "scene list",
                    kWidth,
                    kHeight,
                    kStepMs);
        std::printf(" paints of a window\n");
        const Percentiles ourPaints = percentiles(ours.paints);
        const Percentiles theirPaints = percentiles(reference.paints);
        printRow(takesScript ? "app (takes table, tabs)" : "app (scene list, detail, tabs)", ourPaints);
        printRow("reference QListView", theirPaints);
        std::printf(" paints of a window, CPU time of the UI thread\n");
        const Percentiles ourPaintsCpu = percentiles(ours.paintsCpu);
        const Percentiles theirPaintsCpu = percentiles(reference.paintsCpu);
        printRow(takesScript ? "app (takes table, tabs)" : "app (scene list, detail, tabs)", ourPaintsCpu);
        printRow("reference QListView", theirPaintsCpu);
        std::printf(" lateness of the 16 ms probe ticks\n");
        const Percentiles ourTicks = percentiles(ours.ticks);
        const Percentiles theirTicks = percentiles(reference.ticks);
        printRow("app", ourTicks);
        printRow("reference QListView", theirTicks);
        std::printf(" the app's script by phase (paints / ticks / the UI thread's CPU time of its turns)\n");
        for (std::size_t i = 0; i < ours.phases.size(); ++i) {
            const auto& p = ours.phases[i];
            const std::size_t paintEnd = i + 1 < ours.phases.size() ? ours.phases[i + 1].paint : ours.paints.size();
            const std::size_t tickEnd = i + 1 < ours.phases.size() ? ours.phases[i + 1].tick : ours.ticks.size();
            const Percentiles paints = percentiles(
                {ours.paints.begin() + long(p.paint), ours.paints.begin() + long(paintEnd)});
            const Percentiles ticks = percentiles(
                {ours.ticks.begin() + long(p.tick), ours.ticks.begin() + long(tickEnd)});
            const std::size_t turnEnd = i + 1 < ours.phases.size() ? ours.phases[i + 1].turn : ours.turnsCpu.size();
            const Percentiles turns = percentiles(
                {ours.turnsCpu.begin() + long(p.turn), ours.turnsCpu.begin() + long(turnEnd)});
            std::printf("  %-30s paints n %5zu p99 %6.2f max %6.2f ms | ticks n %5zu p99 %6.2f max %6.2f ms"
                        " | turns max %6.2f ms CPU, %zu over 16\n",
                        p.name,
                        paints.n,
                        paints.p99,
                        paints.max,
                        ticks.n,
                        ticks.p99,
                        ticks.max,
                        turns.max,
                        turns.over16);
        }
        for (const auto& [who, run] : {std::pair<const char*, const Run*>{"app", &ours}, {"reference", &reference}}) {
            if (!run->lateTicks.empty()) {
                std::printf(" the %s's ticks more than 16 ms late, and the longest turns before each\n", who);
            }
            // On a busy machine there may be many: the first ones tell enough.
            constexpr std::size_t kShown = 12;
            for (std::size_t i = 0; i < std::min(kShown, run->lateTicks.size()); ++i) {
                std::printf("%s\n", run->lateTicks[i].c_str());
            }
            if (run->lateTicks.size() > kShown) {
                std::printf("  and %zu more\n", run->lateTicks.size() - kShown);
            }
        }
        const Percentiles ourTurns = percentiles(ours.turnsCpu);
        const Percentiles theirTurns = percentiles(reference.turnsCpu);
        std::printf(" the longest turn, CPU time of the UI thread: app %.2f ms (%zu over 16 ms), reference %.2f ms\n",
                    ourTurns.max,
                    ourTurns.over16,
                    theirTurns.max);
        std::printf(" rows scrolled: app %d, reference %d\n", ours.rows, reference.rows);
        if (takesScript) {
            std::printf(" takes selected by the Shift-click: %zu\n", selected);
        }
        std::printf(" ratio of the 95th percentiles: paints %.2f x (CPU time %.2f x), ticks %.2f x\n",
                    theirPaints.p95 > 0 ? ourPaints.p95 / theirPaints.p95 : 0.0,
                    theirPaintsCpu.p95 > 0 ? ourPaintsCpu.p95 / theirPaintsCpu.p95 : 0.0,
                    theirTicks.p95 > 0 ? ourTicks.p95 / theirTicks.p95 : 0.0);
        std::printf(" target: no paint over 16 ms (%s), no tick more than 16 ms late (%s)\n",
                    ourPaints.over16 == 0 ? "met" : "NOT MET",
                    ourTicks.over16 == 0 ? "met" : "NOT MET");

        if (!takesScript) {
            indexScans(*steps.container(), *tab, nam, base);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scene_list_bench: %s\n", e.what());
        std::fflush(stdout);
        std::_Exit(1);
    }
    std::fflush(stdout);
    // The app keeps its holders for the run; the process ends here as the app's does.
    std::_Exit(0);
}
