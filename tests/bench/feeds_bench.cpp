// The feeds' two speed targets, each beside a plain Qt reference in one run:
//
// - appends: the paging engine on a scripted repository answering ten pages of
//   1,000 rows, timed from each page's published state to the model's
//   rowsInserted (a QListView attached), against appendRow of the same texts
//   into a QStandardItemModel shown by a QListView;
// - scrolling: the scenes of a local service started with --feed-rows, paged
//   in while a 60 Hz precise timer scrolls a fixed step per tick, top to
//   bottom and back, in list and grid, then once more over the loaded rows;
//   a frame is the tick's lateness plus the synchronous repaint of the
//   viewport. The reference scrolls a QListView over a QStandardItemModel
//   holding the same number of texts.
//
// usage: feeds_bench LOCAL-SERVICE-BINARY [ROWS]   (run under Xvfb with QT_QPA_PLATFORM=xcb)

#include "backend/graphql/auth_token_source.h"
#include "backend/graphql/gql_client_state.h"
#include "backend/graphql/normalized_cache.h"
#include "backend/graphql/operations/login_token_ops.h"
#include "backend/graphql/storage_repository.h"
#include "backend/repositories/repositories.h"
#include "core/provider.h"
#include "ui/feeds/feeds.h"
#include "ui/feeds/infinite_scroll_paged_builder.h"
#include "ui/theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListView>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <QCoroNetworkReply>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace qh;
using namespace std::chrono_literals;

namespace {

// Provides the `logger` that is handed to the notifiers and feeds below.
QH_LOGGER("feeds_bench");

// Turns the event loop in slices of up to 5 ms until the condition holds or the time is up. The
// condition is tested first, so if it already holds no events are handled. It is tested once more
// at the end, so one met during the last slice still counts as success.
bool spinUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return done();
}

// Lets ordinary code wait for a coroutine while events are handled. An exception from the task is
// thrown again here, and a task that has not finished after 60 seconds ends in a "timed out"
// error.
template<typename T>
T await(QCoro::Task<T> task)
{
    std::optional<T> out;
    std::exception_ptr error;
    bool finished = false;
    auto run = [&]() -> QCoro::Task<void> {
        try {
            out.emplace(co_await std::move(task));
        } catch (...) {
            error = std::current_exception();
        }
        // Set after a result and after an exception alike, so a failing task ends the wait at
        // once.
        finished = true;
    };
    auto running = run();
    spinUntil([&] { return finished; }, 60000);
    if (error) {
        std::rethrow_exception(error);
    }
    if (!out) {
        throw std::runtime_error("timed out");
    }
    return std::move(*out);
}

// Reads the process's resident memory from Linux's statm, whose second number counts pages. The
// factor 4 holds for 4 KiB pages: 25,600 pages give 102,400 KiB, which is 100 MiB. If the file
// cannot be read the result is 0.
long residentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * 4;
}

// Summary of one scroll pass, with times in milliseconds. An empty pass leaves all fields at zero.
struct Stats {
    double p95 = 0;
    double max = 0;
    std::size_t frames = 0;
    std::size_t over16 = 0;
};

// Takes the frames by value because it sorts them, which leaves the caller's order alone.
Stats stats(std::vector<double> frames)
{
    Stats s;
    s.frames = frames.size();
    if (frames.empty()) {
        return s;
    }
    std::sort(frames.begin(), frames.end());
    // The index is cut down to a whole number: 50 frames give 47.5, so 47, the 48th smallest; 10
    // frames give 9, the largest. The largest frame therefore stands for both p95 and max in very
    // short passes.
    s.p95 = frames[std::min(frames.size() - 1, static_cast<std::size_t>(frames.size() * 0.95))];
    s.max = frames.back();
    // A frame of exactly 16 ms is not counted, only longer ones.
    s.over16 = static_cast<std::size_t>(std::count_if(frames.begin(), frames.end(), [](double f) { return f > 16.0; }));
    return s;
}

void print(const char* what, const Stats& s)
{
    std::printf("  %-34s frames %6zu  p95 %6.2f ms  max %6.2f ms  over 16 ms %zu\n", what, s.frames, s.p95, s.max, s.over16);
}

// --- appends ---------------------------------------------------------------

struct BenchRequest {
    // It has no fields, so any two requests are equal.
    bool operator==(const BenchRequest&) const = default;
};

struct BenchData {
    core::Json json;
    static BenchData fromJson(const core::Json& j) { return {j}; }
};

// Copies the rows out of the answer. The lookup on a const object does not add a missing key, so
// "rows" must be there, as it is in what ScriptedPages::fetch builds.
std::vector<ui::feeds::FeedRow> benchRows(const BenchData& d)
{
    return {d.json["rows"].begin(), d.json["rows"].end()};
}

// A page source that makes its rows in memory and finishes without suspending, so the append
// measurement contains no waiting for a network or a disk.
class ScriptedPages final : public ui::feeds::FeedPageSource<BenchRequest> {
public:
    QCoro::Task<ui::feeds::FeedPage> fetch(BenchRequest, std::int64_t skip, std::int64_t limit,
                                           backend::graphql::FetchPolicy) override
    {
        backend::graphql::OperationResponse response;
        core::Json rows = core::Json::array();
        // The rows end at 10,000, just enough for ten pages of 1,000. A skip of 3,000 with a limit
        // of 1,000 gives c-3000 to c-3999, and a skip of 10,000 gives an empty page.
        for (std::int64_t i = skip; i < skip + limit && i < 10000; ++i) {
            rows.push_back({{"uid", "c-" + std::to_string(i)}, {"name", "Scene " + std::to_string(i)}});
        }
        response.data = core::Json{{"rows", std::move(rows)}};
        response.dataSource = backend::graphql::DataSource::network;
        co_return ui::feeds::FeedPage{std::move(response), std::make_shared<backend::graphql::OperationRequest>()};
    }
};

// Measures both sides in turn on one clock. On the engine's side a page is timed from its
// published state to rowsInserted; on the reference's side it is the loop of appendRow calls. Both
// views have the same size and settings, so the difference comes from how the rows arrive.
void benchAppends()
{
    using Notifier = ui::feeds::InfiniteScrollNotifier<ui::feeds::FeedRow, BenchRequest, BenchData>;
    constexpr int kPages = 10;
    constexpr int kRows = 1000;

    const long before = residentKiB();
    Notifier notifier(std::make_shared<ScriptedPages>(), BenchRequest{}, benchRows, logger, false);
    QElapsedTimer clock;
    clock.start();
    qint64 published = 0;
    std::vector<double> ours;
    // Notes when a state was last published. It is subscribed before the feed is made, because the
    // stamp has to be taken before the feed passes the rows on to its model.
    notifier.subscribe(nullptr, [&](const Notifier::State&) { published = clock.nsecsElapsed(); });
    ui::feeds::NotifierFeed<Notifier> feed(
        notifier, [](const core::Json& r) { return r["uid"].get<std::string>(); },
        [](const core::Json& r) { return QString::fromStdString(r["name"].get<std::string>()); }, logger);
    QListView ourView;
    // Lets the view take all rows to be of one size instead of measuring them singly. The
    // reference view is set the same way, otherwise layout cost would distort the ratio.
    ourView.setUniformItemSizes(true);
    ourView.setModel(&feed.model());
    ourView.resize(600, 800);
    ourView.show();
    // After the view's own connection, so its handling of the rows is timed too.
    QObject::connect(&feed.model(), &QAbstractItemModel::rowsInserted, &feed,
                     [&] { ours.push_back((clock.nsecsElapsed() - published) / 1e6); });

    for (int page = 0; page < kPages; ++page) {
        // Each page is awaited before the next is asked for, so one page's stamp is not
        // overwritten by the next while its rows are still being added.
        await(notifier.load(page, kRows));
        QCoreApplication::processEvents();
    }
    const long oursAfter = residentKiB();

    QStandardItemModel reference;
    QListView referenceView;
    referenceView.setUniformItemSizes(true);
    referenceView.setModel(&reference);
    referenceView.resize(600, 800);
    referenceView.show();
    // Showing the view is finished before memory is read, so the cost of the window itself is not
    // charged to the reference's rows.
    QCoreApplication::processEvents();
    const long referenceBefore = residentKiB();
    std::vector<double> theirs;
    for (int page = 0; page < kPages; ++page) {
        QStringList texts;
        for (int i = page * kRows; i < (page + 1) * kRows; ++i) {
            texts << QStringLiteral("Scene %1").arg(i);
        }
        // The texts are ready by now, so the time covers making the items and adding them, not
        // formatting strings. Events are handled after the clock is read, outside the measured
        // span.
        const qint64 start = clock.nsecsElapsed();
        for (const QString& t : texts) {
            reference.appendRow(new QStandardItem(t));
        }
        theirs.push_back((clock.nsecsElapsed() - start) / 1e6);
        QCoreApplication::processEvents();
    }
    const long referenceAfter = residentKiB();
    double oursTotal = 0;
    double theirsTotal = 0;
    for (double v : ours) {
        oursTotal += v;
    }
    for (double v : theirs) {
        theirsTotal += v;
    }
    std::printf("appends: %d pages of %d rows, a QListView attached\n", kPages, kRows);
    std::printf("  engine publish -> rowsInserted   total %8.2f ms  (per page max %.2f ms)\n", oursTotal,
                *std::max_element(ours.begin(), ours.end()));
    std::printf("  QStandardItemModel::appendRow    total %8.2f ms  (per page max %.2f ms)\n", theirsTotal,
                *std::max_element(theirs.begin(), theirs.end()));
    // Below 1 means the engine was faster: 3 ms against 6 ms prints 0.500.
    std::printf("  ratio                            %8.3f x (target at most 1.0 x)\n", oursTotal / theirsTotal);
    // The growth is divided by the 10,000 rows of all pages, so 5,000 KiB more memory prints as
    // 0.50 KiB per row.
    std::printf("  memory per row: engine and model %.2f KiB, QStandardItemModel %.2f KiB\n",
                double(oursAfter - before) / (kPages * kRows), double(referenceAfter - referenceBefore) / (kPages * kRows));
}

// --- scrolling ----------------------------------------------------------------

class TokenSource final : public backend::graphql::AuthTokenSource {
public:
    backend::graphql::AuthStateKind state = backend::graphql::AuthStateKind::loggedInAnonymous;
    std::string token;
    backend::graphql::AuthStateKind authState() const override { return state; }
    QCoro::Task<std::string> currentIdToken() override { co_return std::string(token); }
    // The token is stored before the signal goes out, so a listener that asks for it in answer to
    // the signal gets the new one.
    void set(backend::graphql::AuthStateKind s, std::string t)
    {
        token = std::move(t);
        state = s;
        Q_EMIT authStateChanged();
    }
};

// Sends JSON and waits for the answer's JSON. The sign-in steps in benchScrolling use it where
// they talk to plain HTTP paths instead of GraphQL.
core::Json post(QNetworkAccessManager& nam, const QString& base, const std::string& path, const core::Json& body)
{
    auto call = [](QNetworkAccessManager* n, QUrl url, QByteArray bytes) -> QCoro::Task<QByteArray> {
        QNetworkRequest req(url);
        req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        // The reply is owned by the coroutine's frame, so it is deleted once its bytes have been
        // read.
        std::unique_ptr<QNetworkReply> reply(n->post(req, bytes));
        co_await reply.get();
        co_return reply->readAll();
    };
    const QByteArray answer = await(call(&nam, QUrl(base + QString::fromStdString(path)), QByteArray::fromStdString(body.dump())));
    // Text that is not JSON gives a discarded value here instead of an exception. Reading a field
    // from that value with value() or at() then throws.
    return core::Json::parse(answer.begin(), answer.end(), nullptr, false);
}

// Waits for the first result of a GraphQL request and unwraps its data. Errors in the answer, or
// an answer without data, stop the whole bench, since later sign-in steps build on this one.
core::Json dataOf(const std::shared_ptr<backend::graphql::ResponseStream>& stream)
{
    const auto r = await(backend::repositories::firstResult(stream));
    if (r.hasErrors() || !r.data) {
        throw std::runtime_error("sign-in step failed");
    }
    return *r.data;
}

// Scrolls `bar` by `step` per 60 Hz tick to its end (waiting there while
// `moreToCome` says rows are still being paged in) and back to 0.
std::vector<double> scrollPass(QScrollBar& bar, QWidget& viewport, int step, const std::function<bool()>& moreToCome,
                               int timeoutMs)
{
    std::vector<double> frames;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(16);
    QElapsedTimer clock;
    clock.start();
    // `due` is when the next tick should come, in nanoseconds: 16,666,667 is one sixtieth of a
    // second. The timer itself counts whole milliseconds and is set to 16, so ticks can come a
    // little early; those count as 0 late.
    qint64 due = clock.nsecsElapsed() + 16'666'667;
    bool down = true;
    bool done = false;
    QObject::connect(&tick, &QTimer::timeout, &tick, [&] {
        const qint64 now = clock.nsecsElapsed();
        const double late = std::max<qint64>(0, now - due) / 1e6;
        // After a long stall the due time jumps to now, so the missed ticks are not charged again
        // later. A tick due at 16.7 ms that comes at 50 is 33.3 ms late, and `due` becomes 50, not
        // 33.3.
        due = std::max(due + 16'666'667, now);
        if (down) {
            // At the bottom the pass turns round only when no more rows are to come. Until then it
            // stays there, still painting and recording frames, and moves on once new rows raise
            // the maximum. If all rows fit the view, the maximum is 0 and the pass ends after two
            // ticks.
            if (bar.value() >= bar.maximum() && !moreToCome()) {
                down = false;
            }
            bar.setValue(std::min(bar.value() + step, bar.maximum()));
        } else {
            bar.setValue(std::max(bar.value() - step, 0));
            done = bar.value() == 0;
        }
        const qint64 paintStart = clock.nsecsElapsed();
        // repaint() paints before it returns, whereas update() would only queue the work and leave
        // it out of the measured time. Moving the bar happens before paintStart and is not part of
        // the paint time.
        viewport.repaint();
        frames.push_back(late + (clock.nsecsElapsed() - paintStart) / 1e6);
    });
    tick.start();
    // If the time limit passes first, the frames recorded so far are still returned.
    spinUntil([&] { return done; }, timeoutMs);
    return frames;
}

// Starts the service, signs in, then measures list and grid one after the other. For each layout
// it makes one pass while pages load, one over the loaded rows, and one over a plain QListView
// with as many rows.
void benchScrolling(const QString& serviceBinary, int rows)
{
    QTemporaryDir data;
    QProcess service;
    service.setProgram(serviceBinary);
    // Port 0 lets the system pick a free port, so the address has to be read from the first line
    // the service prints.
    service.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"), data.path(),
                          QStringLiteral("--feed-rows"), QString::number(rows)});
    service.start();
    QElapsedTimer sinceStart;
    sinceStart.start();
    const bool logPages = qEnvironmentVariableIsSet("QH_FEEDS_BENCH_PAGES");
    if (!service.waitForReadyRead(120000)) {
        throw std::runtime_error("the local service did not start");
    }
    const QString line = QString::fromUtf8(service.readLine()).trimmed();
    const QString base = line.mid(line.indexOf(QStringLiteral("http")));

    QNetworkAccessManager nam;
    TokenSource auth;
    // An anonymous account comes first: its token authorizes the GraphQL requests for a login
    // token. Once that login is confirmed, a custom token is exchanged for the signed-in token,
    // which auth.set puts in place before any feed is made.
    auth.token = post(nam, base, "/identitytoolkit.googleapis.com/v1/accounts:signUp?key=local", {{"returnSecureToken", true}})
                     .value("idToken", std::string());
    QTemporaryDir home;
    backend::graphql::StorageRepository storage;
    storage.initialize(home.path().toStdString());
    auto cache = std::make_shared<backend::graphql::NormalizedCache>(storage.graphqlCacheBox());
    backend::graphql::GqlClientState state(auth, QUrl(base + QStringLiteral("/graphql")), cache);
    // Asks for the client on each call and does not keep one, so requests made after the sign-in
    // use the client that the state holds then.
    backend::repositories::ClientSource client = [&state] { return state.client(); };
    {
        namespace ops = backend::graphql::ops;
        const auto token = ops::GCreateLoginTokenData::fromJson(dataOf(backend::repositories::send(client, ops::createLoginTokenRequest())))
                               .createLoginToken;
        post(nam, base, "/_test/confirm-login", {{"token", token.token}, {"verified", true}});
        const auto custom = ops::GGenerateAuthTokenData::fromJson(
                                dataOf(backend::repositories::send(client, ops::generateAuthTokenRequest(token.uid))))
                                .generateAuthToken.customFirebaseToken;
        const core::Json signedIn = post(nam, base, "/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken?key=local",
                                         {{"token", custom}, {"returnSecureToken", true}});
        auth.set(backend::graphql::AuthStateKind::loggedIn, signedIn.at("idToken").get<std::string>());
    }
    core::ProviderContainer container;
    // The factory refers to `client`, which is declared before the container and so outlives it.
    container.overrideWith(backend::repositories::composableRepositoryProvider,
                           [&client](core::Ref&) { return std::make_unique<backend::repositories::ComposableRepositoryImpl>(client); });

    const backend::repositories::ComposableFeedRequest request{
        .requestId = "scene-feed-global-null",
        .feedScope = schema::GFeedScope::owned,
        .composableTypes = {schema::GComposableTypeKey::SceneComposableType},
        .statusTypes = {schema::GComposableStatusType::PrivateComposableStatus}};

    std::printf("scrolling: %d scene rows from the local service, 60 Hz ticks\n", rows);
    struct Layout {
        const char* name;
        ui::feeds::ContentDisplayType type;
        int step;
    };
    for (const Layout& layout : {Layout{"list", ui::feeds::ContentDisplayType::list(), 600},
                                 Layout{"grid", ui::feeds::ContentDisplayType::grid(4, 1.1574074074074074), 600}}) {
        // Read anew for each layout, so what the list left in memory is not counted against the
        // grid.
        const long before = residentKiB();
        const char* layoutName = layout.name;
        auto scenes = ui::feeds::makeScenesFeed(container, request, logger);
        ui::feeds::NotifierFeed<ui::feeds::ComposableFeedNotifier> feed(
            *scenes, [](const core::Json& r) { return r.at("uid").get<std::string>(); },
            [](const core::Json& r) { return QString::fromStdString(r.value("name", std::string())); }, logger);
        if (logPages) {
            // One line per published page: when it landed (seconds since the
            // service started), the rows then, and the gap since the last one.
            auto last = std::make_shared<qint64>(sinceStart.elapsed());
            auto rowsBefore = std::make_shared<std::size_t>(0);
            scenes->subscribe(nullptr, [&sinceStart, layoutName, last, rowsBefore](const ui::feeds::ComposableFeedNotifier::State& s) {
                // States that bring neither a different row count nor an error, such as a change
                // of the loading status, print nothing.
                if (s.size() == *rowsBefore && !s.error) {
                    return;
                }
                const qint64 now = sinceStart.elapsed();
                std::fprintf(stderr, "page %s: %8.3f s  rows %6zu  gap %6lld ms%s%s\n", layoutName, now / 1000.0, s.size(),
                             static_cast<long long>(now - *last), s.error ? "  error: " : "", s.error.value_or("").c_str());
                *last = now;
                *rowsBefore = s.size();
            });
        }
        ui::feeds::TextRowPainter painter;
        QWidget window;
        window.resize(1280, 800);
        auto* l = new QVBoxLayout(&window);
        ui::feeds::FeedViewOptions options;
        options.pageSize = ui::feeds::kScenesFeed.pageSize;
        options.displayType = layout.type;
        options.label = QStringLiteral("Scenes");
        // Adding the view to the layout makes the window its parent, which deletes it. The feed
        // and painter it uses are declared before the window, so they are still there at that
        // point.
        auto* view = new ui::feeds::InfiniteScrollPagedBuilder(feed, painter, options);
        l->addWidget(view);
        window.show();
        // The first rows must be in place before scrolling starts, or the pass would open on an
        // empty view.
        spinUntil([&] { return feed.model().rowCount() > 0; }, 30000);
        QScrollBar& bar = *view->scrollBar();
        QWidget& viewport = *view->rowsView()->viewport();
        // An error ends the wait for more rows: the next page's key may still be set, and the pass
        // would otherwise sit at the bottom until its time limit.
        auto more = [&] { return scenes->state().nextPageKey.has_value() && !scenes->state().error; };
        const Stats loading = stats(scrollPass(bar, viewport, layout.step, more, 600000));
        // The count that really arrived, which may be below the number asked for if a page failed.
        // The reference is filled with this many rows.
        const int loaded = feed.model().rowCount();
        const Stats loadedPass = stats(scrollPass(bar, viewport, layout.step, [] { return false; }, 600000));
        // Read before the reference model is built, so its items do not count towards the feed's
        // memory.
        const long after = residentKiB();
        std::printf(" %s (%d rows loaded%s%s)\n", layout.name, loaded, scenes->state().error ? ", a page failed: " : "",
                    scenes->state().error.value_or("").c_str());
        print("pass that loads the pages", loading);
        print("pass over loaded rows", loadedPass);
        // The divisor is at least 1, so a feed that loaded nothing prints a number instead of
        // dividing by zero.
        std::printf("  memory per loaded row            %.2f KiB (engine, model, cache reads)\n",
                    double(after - before) / std::max(loaded, 1));

        // The reference: the same number of plain texts in a QStandardItemModel.
        QStandardItemModel reference;
        for (int i = 0; i < loaded; ++i) {
            reference.appendRow(new QStandardItem(QStringLiteral("Scene %1").arg(i)));
        }
        QListView plain;
        plain.resize(1280, 800);
        plain.setUniformItemSizes(true);
        // Makes the scroll bar count pixels. Scrolling by item, a step of 600 would mean 600 rows
        // and the two views would not move alike.
        plain.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        if (layout.type.isGrid()) {
            plain.setViewMode(QListView::IconMode);
            // Four cells of 312 pixels take 1,248, so four fit across the view's 1,280.
            plain.setGridSize(QSize(312, 272));
        }
        plain.setModel(&reference);
        plain.show();
        QCoreApplication::processEvents();
        print("reference QListView, same rows", stats(scrollPass(*plain.verticalScrollBar(), *plain.viewport(), layout.step,
                                                                  [] { return false; }, 600000)));
    }
    service.kill();
    // Waits for the process to be gone before its data folder is removed at the end of this
    // function.
    service.waitForFinished(5000);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Applied before any widget exists, so both benches draw with the app's theme.
    ui::theme::apply();
    if (argc < 2) {
        std::fprintf(stderr, "usage: feeds_bench LOCAL-SERVICE-BINARY [ROWS]\n");
        return 2;
    }
    // Without a second argument the service is asked for 10,000 rows. The appends bench has its
    // own fixed size and ignores this number.
    const int rows = argc > 2 ? std::atoi(argv[2]) : 10000;
    try {
        benchAppends();
        benchScrolling(QString::fromLocal8Bit(argv[1]), rows);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "feeds_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
