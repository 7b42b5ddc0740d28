#include "cache/cache_database.h"

#include "cache/cache_tables_p.h"
#include "cache/sqlite.h"
#include "cache/status_type.h"
#include "core/errors.h"
#include "core/files/path_text_utf8.h"
#include "core/logger.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>

QH_LOGGER("cache_database");

namespace qh::cache {

namespace {

using sql::Connection;
using sql::SqliteError;
using sql::Statement;
using sql::StatementUse;

// Bumped by each numbered migration below.
constexpr int kLayoutVersion = 2;

// --- values <-> columns ---

template <class T>
struct ColumnType;
template <>
struct ColumnType<std::int64_t> {
    static constexpr const char* sql = "INTEGER NOT NULL";
    static constexpr bool integer = true;
};
template <>
struct ColumnType<std::optional<std::int64_t>> {
    static constexpr const char* sql = "INTEGER";
    static constexpr bool integer = true;
};
template <>
struct ColumnType<std::string> {
    static constexpr const char* sql = "TEXT NOT NULL";
    static constexpr bool integer = false;
};
template <>
struct ColumnType<std::optional<std::string>> {
    static constexpr const char* sql = "TEXT";
    static constexpr bool integer = false;
};
// Instants are stored as microseconds since the epoch, UTC: exact, and
// ordered like the instants themselves.
template <>
struct ColumnType<Instant> {
    static constexpr const char* sql = "INTEGER NOT NULL";
    static constexpr bool integer = true;
};
template <>
struct ColumnType<std::optional<Instant>> {
    static constexpr const char* sql = "INTEGER";
    static constexpr bool integer = true;
};

void bindValue(Statement& s, int i, std::int64_t v)
{
    s.bind(i, v);
}
void bindValue(Statement& s, int i, const std::optional<std::int64_t>& v)
{
    s.bind(i, v);
}
void bindValue(Statement& s, int i, const std::string& v)
{
    s.bind(i, std::string_view(v));
}
void bindValue(Statement& s, int i, const std::optional<std::string>& v)
{
    s.bind(i, v);
}
void bindValue(Statement& s, int i, Instant v)
{
    s.bind(i, v.time_since_epoch().count());
}
void bindValue(Statement& s, int i, const std::optional<Instant>& v)
{
    if (v) {
        bindValue(s, i, *v);
    } else {
        s.bindNull(i);
    }
}

void readValue(const Statement& s, int c, std::int64_t& v)
{
    v = s.int64(c);
}
void readValue(const Statement& s, int c, std::optional<std::int64_t>& v)
{
    v = s.isNull(c) ? std::nullopt : std::optional(s.int64(c));
}
void readValue(const Statement& s, int c, std::string& v)
{
    v = s.text(c);
}
void readValue(const Statement& s, int c, std::optional<std::string>& v)
{
    v = s.isNull(c) ? std::nullopt : std::optional(s.text(c));
}
void readValue(const Statement& s, int c, Instant& v)
{
    v = Instant(std::chrono::microseconds(s.int64(c)));
}
void readValue(const Statement& s, int c, std::optional<Instant>& v)
{
    if (s.isNull(c)) {
        v.reset();
    } else {
        v = Instant(std::chrono::microseconds(s.int64(c)));
    }
}

template <class R, class F>
void forEachField(F&& f)
{
    std::apply([&](const auto&... field) { (f(field), ...); }, detail::Table<R>::fields);
}

std::string sqlName(std::string_view name)
{
    return "\"" + std::string(name) + "\"";
}

// --- generated SQL ---

template <class R>
std::string columnList()
{
    std::string out;
    forEachField<R>([&](const auto& f) {
        out += out.empty() ? "" : ", ";
        out += sqlName(f.column);
    });
    return out;
}

template <class R>
std::vector<std::string> createStatements()
{
    const std::string table = detail::Table<R>::name;
    std::string columns;
    std::vector<std::string> indexes;
    forEachField<R>([&](const auto& f) {
        using T = std::remove_cvref_t<decltype(std::declval<R>().*(f.member))>;
        const std::string col = f.column;
        columns += columns.empty() ? "" : ", ";
        columns += sqlName(col) + " " + (col == "id" ? "INTEGER PRIMARY KEY" : ColumnType<T>::sql);
        if (f.index != detail::IndexKind::None) {
            const bool unique = f.index == detail::IndexKind::Unique;
            indexes.push_back(std::string("CREATE ") + (unique ? "UNIQUE " : "") + "INDEX " + sqlName(table + "_" + col)
                              + " ON " + sqlName(table) + " (" + sqlName(col) + ")");
        }
    });
    std::vector<std::string> out{"CREATE TABLE " + sqlName(table) + " (" + columns + ")"};
    out.insert(out.end(), indexes.begin(), indexes.end());
    return out;
}

template <class R>
const std::string& upsertSql()
{
    static const std::string sqlText = [] {
        std::string values;
        std::string updates;
        int n = 0;
        forEachField<R>([&](const auto& f) {
            values += (n ? ", ?" : "?") + std::to_string(n + 1);
            ++n;
            if (std::string_view(f.column) != "id") {
                updates += updates.empty() ? "" : ", ";
                updates += sqlName(f.column) + " = excluded." + sqlName(f.column);
            }
        });
        // An upsert on the key, not INSERT OR REPLACE: REPLACE would silently
        // delete another record whose uid the new one takes.
        return "INSERT INTO " + sqlName(detail::Table<R>::name) + " (" + columnList<R>() + ") VALUES (" + values
               + ") ON CONFLICT (\"id\") DO UPDATE SET " + updates;
    }();
    return sqlText;
}

template <class R>
std::string selectSql(const std::string& where)
{
    return "SELECT " + columnList<R>() + " FROM " + sqlName(detail::Table<R>::name) + where;
}

template <class R>
void bindRecord(Statement& s, const R& record)
{
    int i = 1;
    forEachField<R>([&](const auto& f) { bindValue(s, i++, record.*(f.member)); });
}

template <class R>
R readRecord(const Statement& s)
{
    R record;
    int c = 0;
    forEachField<R>([&](const auto& f) { readValue(s, c++, record.*(f.member)); });
    return record;
}

// --- errors ---

[[noreturn]] void rethrowAsCacheError(const SqliteError& e)
{
    if (sql::isConstraint(e.code())) {
        throw UniqueConstraintError(e.what(), e.code());
    }
    if (sql::isFull(e.code())) {
        throw DatabaseFullError(e.what(), e.code());
    }
    throw CacheError(e.what(), e.code());
}

template <class F>
auto translated(F&& f) -> decltype(f())
{
    try {
        return f();
    } catch (const SqliteError& e) {
        rethrowAsCacheError(e);
    }
}

// --- opening ---

// One instance of a file at a time in the process: a second connection of our
// own would only meet the first one's locks.
std::mutex g_openMutex;
std::set<std::filesystem::path> g_openFiles;

// The UTC calendar time of `secs`, thread-safe: gmtime_r on POSIX, gmtime_s
// (arguments the other way round) on Windows.
std::tm utcCalendar(std::time_t secs)
{
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &secs);
#else
    gmtime_r(&secs, &tm);
#endif
    return tm;
}

std::string utcStamp(Instant t)
{
    const std::time_t secs = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::seconds>(t));
    const std::tm tm = utcCalendar(secs);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

std::filesystem::path moveAside(const std::filesystem::path& file, Instant now)
{
    namespace fs = std::filesystem;
    std::string suffix = ".corrupt-" + utcStamp(now);
    for (int n = 1; fs::exists(core::withSuffix(file, suffix)); ++n) {
        suffix = ".corrupt-" + utcStamp(now) + "-" + std::to_string(n);
    }
    // The write-ahead log and its index belong to the damaged file; left in
    // place, SQLite would replay them into the new one.
    for (const char* part : {"-wal", "-shm"}) {
        const fs::path companion = core::withSuffix(file, part);
        if (fs::exists(companion)) {
            fs::rename(companion, core::withSuffix(companion, suffix));
        }
    }
    const fs::path target = core::withSuffix(file, suffix);
    fs::rename(file, target);
    return target;
}

void runCached(Connection& c, const std::string& sqlText)
{
    StatementUse s(c.cached(sqlText));
    s->run();
}

void inTransaction(Connection& c, const std::function<void()>& body)
{
    // IMMEDIATE takes the write lock up front, so a commit never fails for a
    // reader that upgraded first.
    runCached(c, "BEGIN IMMEDIATE");
    try {
        body();
        runCached(c, "COMMIT");
    } catch (...) {
        sqlite3_exec(c.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

template <class R>
void createTable(Connection& c)
{
    for (const std::string& statement : createStatements<R>()) {
        c.exec(statement);
    }
}

// The tables whose records room is made from when the instance is full:
// the entities the app has seen, fetched again when needed. The profile and
// the workspaces are few and small, and stay.
constexpr const char* kEvictable[] = {detail::Table<ComposableVersionWrapper>::name,
                                      detail::Table<ComposableWrapper>::name,
                                      detail::Table<RenderWrapper>::name,
                                      detail::Table<TakeWrapper>::name};

// When a record was stored, the key room is made by: the full write's stamp,
// else the entity's own update time. Each evictable table has an index on it
// ("<table>_stored"), so the oldest records are read in order, never sorted.
constexpr const char* kStoredKey = "COALESCE(\"fullCacheStoredAt\", \"updatedAt\")";

struct Migration {
    int version;
    void (*apply)(Connection&);
};

// Numbered steps from one layout to the next, each in a transaction of its own
// with the new user_version, so a crash leaves either layout, never half.
constexpr Migration kMigrations[] = {
    {1,
     [](Connection& c) {
         createTable<ComposableVersionWrapper>(c);
         createTable<ComposableWrapper>(c);
         createTable<RenderWrapper>(c);
         createTable<TakeWrapper>(c);
         createTable<WorkspaceWrapper>(c);
         createTable<CreatorWrapper>(c);
         createTable<CreatorFullWrapper>(c);
     }},
    {2,
     [](Connection& c) {
         for (const char* table : kEvictable) {
             c.exec("CREATE INDEX " + sqlName(std::string(table) + "_stored") + " ON " + sqlName(table) + " ("
                    + kStoredKey + ")");
         }
     }},
};
static_assert(std::size(kMigrations) == kLayoutVersion);

void migrate(Connection& c)
{
    const std::int64_t current = c.queryInt("PRAGMA user_version");
    if (current > kLayoutVersion) {
        // Written by a newer build; this one cannot read it safely.
        throw SqliteError(SQLITE_FORMAT,
                          SQLITE_FORMAT,
                          "cache layout " + std::to_string(current) + " is newer than "
                              + std::to_string(kLayoutVersion));
    }
    for (const Migration& m : kMigrations) {
        if (m.version <= current) {
            continue;
        }
        inTransaction(c, [&] {
            m.apply(c);
            c.exec("PRAGMA user_version = " + std::to_string(m.version));
        });
    }
}

std::unique_ptr<Connection> openConnection(const std::filesystem::path& file, const CacheDatabaseOptions& options,
                                           std::int64_t& maxPagesOut)
{
    auto c = std::make_unique<Connection>(file, options.faultInjector);
    sqlite3_busy_timeout(c->handle(), 5000);

    // WAL lets reads run beside the one writer and makes a commit an append.
    // With WAL, synchronous=NORMAL skips the sync on every commit: a power cut
    // may lose the last commits but cannot damage the file, and whatever a
    // cache loses is fetched again.
    const auto mode = c->queryText("PRAGMA journal_mode=WAL");
    if (mode != "wal") {
        logger.warning("cache database " + core::toUtf8(file) + " runs without WAL, journal mode "
                       + mode.value_or("?"));
    }
    c->exec("PRAGMA synchronous=NORMAL");

    const auto check = c->queryText("PRAGMA quick_check");
    if (check != "ok") {
        throw SqliteError(SQLITE_CORRUPT, SQLITE_CORRUPT, "quick_check: " + check.value_or("?"));
    }

    const std::int64_t pageSize = c->queryInt("PRAGMA page_size");
    const std::int64_t maxPages = std::max<std::int64_t>(1, options.maxSizeMiB * 1024 * 1024 / pageSize);
    c->exec("PRAGMA max_page_count = " + std::to_string(maxPages));
    maxPagesOut = maxPages;

    migrate(*c);
    // A commit on the UI thread must not wait on the syncs of a checkpoint.
    c->checkpointOnWorker();
    return c;
}

bool recoverable(const SqliteError& e, const std::filesystem::path& file)
{
    if (sql::isCorruption(e.code())) {
        return true;
    }
    // A file we cannot open in a folder we could create: move it out of the way.
    return e.code() == SQLITE_CANTOPEN && std::filesystem::exists(file);
}

// What making room removed: records, and the pages that became free.
struct Room {
    std::int64_t records = 0;
    std::int64_t pages = 0;
};

// Removes the oldest records of the evictable tables until `pages` pages are
// free or none is left, the shown ones after all others. Inside the write
// that needs the room.
Room makeRoom(Connection& c, std::int64_t pages, const ShownRecords* shown);

// The pages a write that found the instance full makes room for: about a
// twentieth of the file, so that the puts after it fit for a while, and at
// least twice what the write itself brings.
std::int64_t roomFor(Connection& c, std::int64_t bytes)
{
    const std::int64_t pageSize = std::max<std::int64_t>(1, c.queryInt("PRAGMA page_size"));
    const std::int64_t own = 2 * (bytes / pageSize) + 8;
    return std::max(c.queryInt("PRAGMA page_count") / 20, own);
}

} // namespace

namespace detail {

// The writes a live update leaves to the cache's own thread (putBehindFromData): they
// are committed there, those that gathered meanwhile in one transaction, on
// a connection of the thread's own. The owner waits for them (flush) before
// it reads or writes through its own connection.
class BehindWriter {
public:
    using Write = std::function<void(Connection&)>;

    // `owner` is the owner's connection, open for as long as the writer.
    BehindWriter(std::filesystem::path file, std::int64_t maxPages, sql::FaultInjector injector,
                 const Connection& owner, std::shared_ptr<const ShownRecords> shown)
        : m_file(std::move(file)), m_maxPages(maxPages), m_injector(std::move(injector)), m_owner(owner),
          m_shown(std::move(shown)), m_thread([this] { run(); })
    {}

    ~BehindWriter()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    BehindWriter(const BehindWriter&) = delete;
    BehindWriter& operator=(const BehindWriter&) = delete;

    // The writer is only woken when it sleeps with nothing to do; while a
    // burst runs it takes what gathered on its own.
    void post(Write write)
    {
        bool wake = false;
        {
            std::lock_guard lock(m_mutex);
            m_waiting.push_back(std::move(write));
            ++m_posted;
            wake = m_idle;
        }
        if (wake) {
            m_wake.notify_one();
        }
    }

    // Returns once every write posted so far is committed, or has failed.
    void flush()
    {
        std::unique_lock lock(m_mutex);
        if (m_committed == m_posted) {
            return;
        }
        m_hurry = true;
        m_wake.notify_one();
        m_done.wait(lock, [this] { return m_committed == m_posted; });
        m_hurry = false;
    }

    // Whether a write failed, or made room by removing records, since the
    // last time this was asked: the rows held in memory may then be wrong.
    bool takeRowsChanged() { return m_rowsChanged.exchange(false); }

private:
    // How long the puts of a burst gather before they are committed together.
    static constexpr std::chrono::milliseconds kGather{2};

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            // A burst's next put mostly comes within the gathering time: the
            // writer waits that long before it sleeps, so the owner does not
            // have to wake it for every batch. What came meanwhile has
            // gathered.
            bool gathered = false;
            if (m_waiting.empty() && !m_stop) {
                m_wake.wait_for(lock, kGather, [this] { return m_stop || m_hurry; });
                gathered = !m_waiting.empty();
            }
            if (m_waiting.empty() && !m_stop) {
                m_idle = true;
                m_wake.wait(lock, [this] { return m_stop || !m_waiting.empty(); });
                m_idle = false;
            }
            if (m_waiting.empty()) {
                break;
            }
            if (!gathered) {
                m_wake.wait_for(lock, kGather, [this] { return m_stop || m_hurry; });
            }
            std::vector<Write> batch;
            batch.swap(m_waiting);
            lock.unlock();
            commit(batch);
            lock.lock();
            m_committed += batch.size();
            m_done.notify_all();
        }
        lock.unlock();
        m_connection.reset();
    }

    Connection& connection()
    {
        if (!m_connection) {
            auto c = std::make_unique<Connection>(m_file, m_injector);
            sqlite3_busy_timeout(c->handle(), 5000);
            c->exec("PRAGMA synchronous=NORMAL");
            c->exec("PRAGMA max_page_count = " + std::to_string(m_maxPages));
            // Its commits would otherwise run SQLite's automatic checkpoint,
            // and a read of the owner's during a burst wait on its syncs.
            c->checkpointOnWorkerOf(m_owner);
            m_connection = std::move(c);
        }
        return *m_connection;
    }

    // The batch in one transaction; when the instance is full, made room for
    // once as a single put makes it, and dropped when that does not help (a
    // full disk: each write on its own would only remove and restore the
    // same records again); when it fails otherwise, each write in a
    // transaction of its own, so that one refused record takes no other
    // with it.
    void commit(const std::vector<Write>& batch)
    {
        try {
            Connection& c = connection();
            bool makingRoom = false;
            for (;;) {
                Room room;
                try {
                    inTransaction(c, [&] {
                        if (makingRoom) {
                            room = makeRoom(c, roomFor(c, 0), m_shown.get());
                        }
                        for (const auto& write : batch) {
                            write(c);
                        }
                    });
                    if (room.records > 0) {
                        m_rowsChanged = true;
                        logger.warning("the cache database is full: removed its " + std::to_string(room.records)
                                       + " oldest records to make room");
                    }
                    return;
                } catch (const SqliteError& e) {
                    if (!sql::isFull(e.code())) {
                        throw;
                    }
                    if (makingRoom) {
                        m_rowsChanged = true;
                        logger.warning("the cache database is full and removing its oldest records made no room: "
                                       + std::to_string(batch.size()) + " live updates' cache writes dropped");
                        return;
                    }
                    makingRoom = true;
                }
            }
        } catch (const std::exception& e) {
            if (batch.size() == 1 || !m_connection) {
                m_rowsChanged = true;
                logger.warning(std::string("a live update's cache write failed: ") + e.what());
                return;
            }
        }
        for (const auto& write : batch) {
            commit({write});
        }
    }

    std::filesystem::path m_file;
    std::int64_t m_maxPages;
    sql::FaultInjector m_injector;
    const Connection& m_owner;
    std::shared_ptr<const ShownRecords> m_shown;
    std::unique_ptr<Connection> m_connection; // the thread's own
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::vector<Write> m_waiting;
    std::uint64_t m_posted = 0;
    std::uint64_t m_committed = 0;
    bool m_stop = false;
    bool m_idle = false;  // asleep with nothing to write
    bool m_hurry = false; // the owner waits in flush
    std::atomic<bool> m_rowsChanged = false;
    std::thread m_thread; // last: it starts once the rest is made
};

// How many records of one table are kept in memory after their put.
constexpr std::size_t kHeldRows = 256;

// A record held after its put. Its JSON is shared with the cache's thread
// while that thread still writes the text of a put left behind from it; the
// record's own text is then empty (`textBehind`) and only in the file once
// that put is.
template <class R>
struct HeldRow {
    R record;
    std::shared_ptr<core::Json> data; // none once handed over
    bool textBehind = false;
    std::uint64_t stamp = 0; // set when held (PutStamp)
};

// Names each put a row was held from, unique in the process, so that a writer
// can tell the JSON it is handed is the one it put itself.
inline std::uint64_t nextPutStamp()
{
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

template <class R>
struct HeldRows {
    std::unordered_map<std::int64_t, HeldRow<R>> rows;
};

struct DatabaseCore {
    std::filesystem::path file;
    std::optional<std::filesystem::path> movedAside;
    std::function<Instant()> clock;
    std::unique_ptr<Connection> connection;
    std::filesystem::path registryKey;
    bool inTxn = false;
    std::int64_t maxPages = 0;
    sql::FaultInjector injector;
    std::shared_ptr<const ShownRecords> shown;
    std::unique_ptr<BehindWriter> behind; // made at the first put left behind
    // The records last put, each exactly as the table holds it: every write
    // of a row passes here, and every write that may change rows behind
    // these (a rollback, the removal of the oldest, a clearing) forgets them.
    std::tuple<HeldRows<ComposableVersionWrapper>, HeldRows<ComposableWrapper>, HeldRows<RenderWrapper>,
               HeldRows<TakeWrapper>, HeldRows<WorkspaceWrapper>, HeldRows<CreatorFullWrapper>>
        held;

    template <class R>
    std::unordered_map<std::int64_t, HeldRow<R>>& heldOf()
    {
        return std::get<HeldRows<R>>(held).rows;
    }

    template <class R>
    std::uint64_t hold(R record, std::optional<core::Json> data)
    {
        return holdRow(HeldRow<R>{std::move(record), data ? std::make_shared<core::Json>(std::move(*data)) : nullptr});
    }

    template <class R>
    std::uint64_t holdRow(HeldRow<R> row)
    {
        auto& rows = heldOf<R>();
        const std::int64_t id = row.record.id;
        if (rows.size() >= kHeldRows && !rows.contains(id)) {
            rows.erase(rows.begin());
        }
        row.stamp = nextPutStamp();
        const auto stamp = row.stamp;
        rows.insert_or_assign(id, std::move(row));
        return stamp;
    }

    void forgetHeld()
    {
        std::apply([](auto&... tables) { (tables.rows.clear(), ...); }, held);
    }

    // Before the own connection is used: the writes left behind are in the
    // file, and a failed one leaves no held row that the table lacks.
    void settle()
    {
        if (!behind) {
            return;
        }
        behind->flush();
        checkBehind();
    }

    void checkBehind()
    {
        if (behind && behind->takeRowsChanged()) {
            forgetHeld();
        }
    }

    BehindWriter& behindWriter()
    {
        if (!behind) {
            behind = std::make_unique<BehindWriter>(file, maxPages, injector, *connection, shown);
        }
        return *behind;
    }

    ~DatabaseCore()
    {
        // The writes left behind are committed before the file closes.
        behind.reset();
        connection.reset();
        if (!registryKey.empty()) {
            std::lock_guard lock(g_openMutex);
            g_openFiles.erase(registryKey);
        }
    }

    void writeTxn(const std::function<void()>& body)
    {
        if (inTxn) {
            throw NestedTransactionError("a write transaction is already running on " + core::toUtf8(file));
        }
        settle();
        translated([&] {
            inTxn = true;
            try {
                inTransaction(*connection, body);
            } catch (...) {
                inTxn = false;
                // Rolled back: the rows put in it are as they were before.
                forgetHeld();
                throw;
            }
            inTxn = false;
        });
    }

    // A single write joins the transaction that runs, else gets its own.
    void write(const std::function<void()>& body)
    {
        if (inTxn) {
            translated(body);
        } else {
            writeTxn(body);
        }
    }
};

} // namespace detail

// --- Query ---

template <class R>
Query<R>& Query<R>::equalTo(std::string_view property, IndexValue value)
{
    bool found = false;
    forEachField<R>([&](const auto& f) {
        using T = std::remove_cvref_t<decltype(std::declval<R>().*(f.member))>;
        if (property != f.column) {
            return;
        }
        if (f.index == detail::IndexKind::None) {
            throw core::ArgumentError(std::string(property) + " of " + detail::Table<R>::name + " is not indexed");
        }
        if (ColumnType<T>::integer != std::holds_alternative<std::int64_t>(value)) {
            throw core::ArgumentError("wrong value type for " + std::string(property));
        }
        found = true;
    });
    if (!found) {
        throw core::ArgumentError(std::string(detail::Table<R>::name) + " has no property " + std::string(property));
    }
    m_conditions.emplace_back(std::string(property), std::move(value));
    return *this;
}

template <class R>
std::vector<R> Query<R>::findAll() const
{
    std::string where;
    for (std::size_t i = 0; i < m_conditions.size(); ++i) {
        where += i == 0 ? " WHERE " : " AND ";
        where += sqlName(m_conditions[i].first) + " = ?" + std::to_string(i + 1);
    }
    m_core->settle();
    return translated([&] {
        StatementUse s(m_core->connection->cached(selectSql<R>(where + " ORDER BY \"id\"")));
        int i = 1;
        for (const auto& [column, value] : m_conditions) {
            std::visit([&](const auto& v) { bindValue(*s, i, v); }, value);
            ++i;
        }
        std::vector<R> out;
        while (s->step()) {
            out.push_back(readRecord<R>(*s));
        }
        return out;
    });
}

// --- Collection ---

namespace {

// Removes the oldest records, by the time they were stored, in rounds that
// grow from a few records, until `pages` pages are free (the database's own
// count of free pages, which its next writes take) or none is left. Each
// round reads each table's oldest through its index: no table is scanned
// or sorted. The shown records are passed over while any other is left.
Room makeRoom(Connection& c, std::int64_t pages, const ShownRecords* shown)
{
    const std::int64_t freeBefore = c.queryInt("PRAGMA freelist_count");
    Room room;
    std::array<std::vector<std::int64_t>, std::size(kEvictable)> spared;
    bool anySpared = false;
    if (shown != nullptr) {
        for (std::size_t t = 0; t < std::size(kEvictable); ++t) {
            spared[t] = shown->idsOf(kEvictable[t]);
            anySpared = anySpared || !spared[t].empty();
        }
    }
    struct Candidate {
        std::int64_t at;
        std::size_t table;
        std::int64_t id;
        auto operator<=>(const Candidate&) const = default;
    };
    for (int pass = 0; pass < (anySpared ? 2 : 1); ++pass) {
        if (pass == 1) {
            for (auto& ids : spared) {
                ids.clear();
            }
        }
        std::int64_t chunk = 16;
        for (;;) {
            std::vector<Candidate> candidates;
            for (std::size_t t = 0; t < std::size(kEvictable); ++t) {
                StatementUse s(c.cached("SELECT \"id\", " + std::string(kStoredKey) + " FROM " + sqlName(kEvictable[t])
                                        + " ORDER BY " + kStoredKey + ", \"id\" LIMIT ?1"));
                s->bind(1, chunk + static_cast<std::int64_t>(spared[t].size()));
                while (s->step()) {
                    const std::int64_t id = s->int64(0);
                    if (!std::binary_search(spared[t].begin(), spared[t].end(), id)) {
                        candidates.push_back({s->int64(1), t, id});
                    }
                }
            }
            if (candidates.empty()) {
                break;
            }
            std::sort(candidates.begin(), candidates.end());
            if (static_cast<std::int64_t>(candidates.size()) > chunk) {
                candidates.resize(static_cast<std::size_t>(chunk));
            }
            for (const Candidate& victim : candidates) {
                StatementUse s(c.cached("DELETE FROM " + sqlName(kEvictable[victim.table]) + " WHERE \"id\" = ?1"));
                s->bind(1, victim.id);
                s->run();
            }
            room.records += static_cast<std::int64_t>(candidates.size());
            room.pages = c.queryInt("PRAGMA freelist_count") - freeBefore;
            if (room.pages >= pages) {
                return room;
            }
            chunk = std::min<std::int64_t>(chunk * 2, 1024);
        }
    }
    return room;
}

template <class R>
std::optional<R> getWhere(detail::DatabaseCore* core, const char* column, const auto& value)
{
    core->settle();
    return translated([&]() -> std::optional<R> {
        StatementUse s(core->connection->cached(selectSql<R>(" WHERE " + sqlName(column) + " = ?1 LIMIT 1")));
        bindValue(*s, 1, value);
        if (!s->step()) {
            return std::nullopt;
        }
        return readRecord<R>(*s);
    });
}

} // namespace

template <class R>
std::optional<R> Collection<R>::get(std::int64_t id) const
{
    return getWhere<R>(m_core, "id", id);
}

template <class R>
std::optional<R> Collection<R>::getByUid(std::string_view uid) const
    requires(!std::is_same_v<R, ComposableVersionWrapper>)
{
    return getWhere<R>(m_core, "uid", std::string(uid));
}

template <class R>
std::optional<R>
Collection<R>::getByFirebaseUid(std::string_view firebaseUid) const requires std::is_same_v<R, CreatorFullWrapper>
{
    return getWhere<R>(m_core, "firebaseUid", std::string(firebaseUid));
}

namespace {

// A take's or render's status tag, read from its parsed data where the
// caller has that, else from the record's text; other records have none.
template <class R>
void deriveStatusTag(R& record, const core::Json* data)
{
    if constexpr (std::is_same_v<R, TakeWrapper>) {
        record.statusType = data != nullptr ? takeStatusTagOf(*data) : takeStatusTag(record.data);
    } else if constexpr (std::is_same_v<R, RenderWrapper>) {
        record.statusType = data != nullptr ? renderStatusTagOf(*data) : renderStatusTag(record.data);
    }
}

} // namespace

template <class R>
void Collection<R>::put(const R& record)
{
    write(record, std::nullopt, std::nullopt);
}

template <class R>
void Collection<R>::putFull(const R& record, core::Instant fullUpdateTime)
{
    write(record, fullUpdateTime, std::nullopt);
}

template <class R>
void Collection<R>::put(const R& record, core::Json data)
{
    write(record, std::nullopt, std::move(data));
}

template <class R>
PutStamp Collection<R>::putBehindFromData(R record, core::Json data)
{
    if (m_core->inTxn) {
        record.data = data.dump();
        return write(std::move(record), std::nullopt, std::move(data));
    }
    record.data.clear();
    record.fullUpdatedAt.reset();
    record.fullCacheStoredAt.reset();
    // Derived here, as every put derives it: a record without a readable
    // status is refused before anything is queued.
    deriveStatusTag(record, &data);
    m_core->checkBehind();
    auto shared = std::make_shared<core::Json>(std::move(data));
    // The text is the JSON's dump, as a put of that text would store it; the
    // UI thread changes this JSON no more (a live update takes it back only
    // once this write has let it go, and copies it before).
    m_core->behindWriter().post([columns = record, json = std::shared_ptr<const core::Json>(shared)](Connection& c) {
        R row = columns;
        row.data = json->dump();
        StatementUse s(c.cached(upsertSql<R>()));
        bindRecord(*s, row);
        s->run();
    });
    return m_core->holdRow(detail::HeldRow<R>{std::move(record), std::move(shared), true});
}

namespace {

// The JSON of a held row for a caller that changes it: taken when nothing else
// has it, copied while the cache's thread still writes its text.
core::Json handedOver(std::shared_ptr<core::Json> data)
{
    if (data.use_count() == 1) {
        // The thread's last reads of it happen before its release of it.
        std::atomic_thread_fence(std::memory_order_acquire);
        return std::move(*data);
    }
    return *data;
}

} // namespace

template <class R>
std::optional<HeldRecord<R>> Collection<R>::getForUpdate(std::int64_t id)
{
    m_core->checkBehind();
    auto& rows = m_core->heldOf<R>();
    if (const auto it = rows.find(id); it != rows.end()) {
        auto& row = it->second;
        if (row.data) {
            return HeldRecord<R>{row.record, handedOver(std::move(row.data)), row.stamp};
        }
        if (!row.textBehind) {
            return HeldRecord<R>{row.record, std::nullopt};
        }
        // Handed over already, and its text only in the file: read from there.
    }
    auto record = get(id);
    if (!record) {
        return std::nullopt;
    }
    return HeldRecord<R>{std::move(*record), std::nullopt};
}

// A full write of the record its row already holds, stamped less than this
// long ago, is not repeated: a record that is fetched again and again (an
// add-on asking for its scene) would otherwise cost a transaction each time
// for a stamp a moment newer. The stored time is then at most this much older.
constexpr auto kRestampAfter = std::chrono::seconds(1);

template <class R>
std::optional<PutStamp> Collection<R>::repeatedFullWrite(R& record, bool fullWriteOnItsOwn)
{
    if (!fullWriteOnItsOwn) {
        return std::nullopt;
    }
    // A row changed behind the held ones (a put left behind that failed, or
    // made room) is no longer known.
    m_core->checkBehind();
    const auto& rows = m_core->heldOf<R>();
    const auto it = rows.find(record.id);
    if (it == rows.end() || it->second.textBehind || !it->second.record.fullCacheStoredAt) {
        return std::nullopt;
    }
    const R& held = it->second.record;
    const Instant storedAt = *held.fullCacheStoredAt;
    const Instant now = *record.fullCacheStoredAt;
    if (now < storedAt || now - storedAt >= kRestampAfter) {
        return std::nullopt;
    }
    record.fullCacheStoredAt = storedAt;
    const bool same = record == held;
    record.fullCacheStoredAt = now;
    if (!same) {
        return std::nullopt;
    }
    return it->second.stamp;
}

template <class R>
PutStamp Collection<R>::write(R record, std::optional<core::Instant> fullUpdateTime, std::optional<core::Json> data)
{
    record.fullUpdatedAt = fullUpdateTime;
    record.fullCacheStoredAt = fullUpdateTime ? std::optional<Instant>(m_core->clock()) : std::nullopt;
    // Derived before anything is written: a take or render whose status cannot
    // be read is refused and the stored record stays as it was.
    deriveStatusTag(record, data ? &*data : nullptr);
    if (const auto held = repeatedFullWrite(record, fullUpdateTime.has_value() && !data && !m_core->inTxn)) {
        return *held;
    }
    m_core->settle();
    // Until the write has landed, its row's last put is no longer the row.
    m_core->heldOf<R>().erase(record.id);
    auto put = [&] {
        StatementUse s(m_core->connection->cached(upsertSql<R>()));
        bindRecord(*s, record);
        s->run();
    };
    if (m_core->inTxn) {
        // A full instance rolls the whole running transaction back: the
        // caller's, so there is nothing left here to make room in.
        translated(put);
        return m_core->hold(std::move(record), std::move(data));
    }
    // When the instance is full (SQLite then undoes the whole transaction),
    // the write is tried once more in a transaction that first makes room;
    // when even that does not fit, the removals are undone with it.
    bool makingRoom = false;
    Room room;
    for (;;) {
        try {
            m_core->writeTxn([&] {
                if (makingRoom) {
                    Connection& c = *m_core->connection;
                    room = makeRoom(c, roomFor(c, static_cast<std::int64_t>(record.data.size())), m_core->shown.get());
                }
                put();
            });
            break;
        } catch (const DatabaseFullError&) {
            if (makingRoom) {
                throw;
            }
            makingRoom = true;
        }
    }
    if (room.records > 0) {
        m_core->forgetHeld();
        logger.warning("the cache database is full: removed its " + std::to_string(room.records)
                       + " oldest records to make room");
    }
    return m_core->hold(std::move(record), std::move(data));
}

template <class R>
bool Collection<R>::remove(std::int64_t id)
{
    bool removed = false;
    m_core->settle();
    m_core->heldOf<R>().erase(id);
    m_core->write([&] {
        StatementUse s(
            m_core->connection->cached("DELETE FROM " + sqlName(detail::Table<R>::name) + " WHERE \"id\" = ?1"));
        s->bind(1, id);
        s->run();
        removed = m_core->connection->changes() > 0;
    });
    return removed;
}

template <class R>
std::int64_t Collection<R>::count() const
{
    m_core->settle();
    return translated(
        [&] { return m_core->connection->queryInt("SELECT count(*) FROM " + sqlName(detail::Table<R>::name)); });
}

template class Query<ComposableVersionWrapper>;
template class Query<ComposableWrapper>;
template class Query<RenderWrapper>;
template class Query<TakeWrapper>;
template class Query<WorkspaceWrapper>;
template class Query<CreatorFullWrapper>;
template class Collection<ComposableVersionWrapper>;
template class Collection<ComposableWrapper>;
template class Collection<RenderWrapper>;
template class Collection<TakeWrapper>;
template class Collection<WorkspaceWrapper>;
template class Collection<CreatorFullWrapper>;

// --- ShownRecords ---

template <class R>
void ShownRecords::show(std::int64_t id)
{
    change(detail::Table<R>::name, id, 1);
}

template <class R>
void ShownRecords::hide(std::int64_t id)
{
    change(detail::Table<R>::name, id, -1);
}

void ShownRecords::change(std::string_view table, std::int64_t id, int by)
{
    const std::lock_guard lock(m_mutex);
    auto it = m_counts.find(table);
    if (it == m_counts.end()) {
        it = m_counts.emplace(std::string(table), std::map<std::int64_t, int>{}).first;
    }
    if ((it->second[id] += by) <= 0) {
        it->second.erase(id);
    }
}

std::vector<std::int64_t> ShownRecords::idsOf(std::string_view table) const
{
    const std::lock_guard lock(m_mutex);
    std::vector<std::int64_t> out;
    if (const auto it = m_counts.find(table); it != m_counts.end()) {
        out.reserve(it->second.size());
        for (const auto& [id, count] : it->second) {
            out.push_back(id);
        }
    }
    return out;
}

#define QH_SHOWN_RECORDS(R)                                                                                            \
    template void ShownRecords::show<R>(std::int64_t);                                                                 \
    template void ShownRecords::hide<R>(std::int64_t);
QH_SHOWN_RECORDS(ComposableVersionWrapper)
QH_SHOWN_RECORDS(ComposableWrapper)
QH_SHOWN_RECORDS(RenderWrapper)
QH_SHOWN_RECORDS(TakeWrapper)
QH_SHOWN_RECORDS(WorkspaceWrapper)
QH_SHOWN_RECORDS(CreatorFullWrapper)
#undef QH_SHOWN_RECORDS

// --- CacheDatabase ---

std::unique_ptr<CacheDatabase> CacheDatabase::open(CacheDatabaseOptions options)
{
    namespace fs = std::filesystem;
    if (options.name.empty() || options.name.find_first_of("/\\:") != std::string::npos || options.name == "."
        || options.name == "..") {
        throw core::ArgumentError("invalid cache instance name: " + options.name);
    }
    if (!options.clock) {
        options.clock = [] {
            return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
        };
    }
    fs::create_directories(options.folder);

    auto core = std::make_unique<detail::DatabaseCore>();
    core->file = options.folder / core::pathFromUtf8(options.name + ".sqlite");
    core->clock = options.clock;
    core->injector = options.faultInjector;
    core->shown = options.shown;
    {
        const fs::path key = fs::weakly_canonical(core->file);
        std::lock_guard lock(g_openMutex);
        if (!g_openFiles.insert(key).second) {
            throw CacheError("cache instance already open: " + core::toUtf8(core->file));
        }
        core->registryKey = key;
    }

    try {
        core->connection = openConnection(core->file, options, core->maxPages);
    } catch (const SqliteError& e) {
        if (!recoverable(e, core->file)) {
            rethrowAsCacheError(e);
        }
        core->movedAside = moveAside(core->file, options.clock());
        logger.warning("cache database " + core::toUtf8(core->file) + " could not be used (" + std::string(e.what())
                       + "); moved aside to " + core::toUtf8(*core->movedAside) + " and created anew");
        translated([&] { core->connection = openConnection(core->file, options, core->maxPages); });
    }
    return std::unique_ptr<CacheDatabase>(new CacheDatabase(std::move(core)));
}

CacheDatabase::CacheDatabase(std::unique_ptr<detail::DatabaseCore> core) : m_core(std::move(core)) {}

CacheDatabase::~CacheDatabase() = default;

Collection<ComposableVersionWrapper> CacheDatabase::composableVersionWrappers()
{
    return Collection<ComposableVersionWrapper>(m_core.get());
}
Collection<ComposableWrapper> CacheDatabase::composableWrappers()
{
    return Collection<ComposableWrapper>(m_core.get());
}
Collection<RenderWrapper> CacheDatabase::renderWrappers()
{
    return Collection<RenderWrapper>(m_core.get());
}
Collection<TakeWrapper> CacheDatabase::takeWrappers()
{
    return Collection<TakeWrapper>(m_core.get());
}
Collection<WorkspaceWrapper> CacheDatabase::workspaceWrappers()
{
    return Collection<WorkspaceWrapper>(m_core.get());
}
Collection<CreatorFullWrapper> CacheDatabase::creatorFullWrappers()
{
    return Collection<CreatorFullWrapper>(m_core.get());
}

void CacheDatabase::writeTxn(const std::function<void()>& body)
{
    m_core->writeTxn(body);
}

bool CacheDatabase::inWriteTxn() const
{
    return m_core->inTxn;
}

void CacheDatabase::clear()
{
    m_core->settle();
    m_core->forgetHeld();
    m_core->writeTxn([&] {
        for (const char* table : {detail::Table<ComposableVersionWrapper>::name,
                                  detail::Table<ComposableWrapper>::name,
                                  detail::Table<RenderWrapper>::name,
                                  detail::Table<TakeWrapper>::name,
                                  detail::Table<WorkspaceWrapper>::name,
                                  detail::Table<CreatorWrapper>::name,
                                  detail::Table<CreatorFullWrapper>::name}) {
            m_core->connection->exec("DELETE FROM " + sqlName(table));
        }
    });
    // The removed rows would otherwise linger in the write-ahead log until the
    // next automatic checkpoint.
    try {
        const auto held = m_core->connection->holdCheckpoints();
        m_core->connection->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    } catch (const SqliteError& e) {
        logger.warning(std::string("checkpoint after clearing failed: ") + e.what());
    }
}

const std::filesystem::path& CacheDatabase::file() const
{
    return m_core->file;
}

const std::optional<std::filesystem::path>& CacheDatabase::movedAside() const
{
    return m_core->movedAside;
}

} // namespace qh::cache
