/*
 * Runs SQL through one SQLite connection and turns failing result codes into SqliteError.
 * Statements are prepared once by Connection::cached, used through StatementUse, and finalized
 * before the connection closes. An optional fault injector is asked before the open, each step and
 * each exec. Once a checkpoint worker is set up, a hook after each commit looks at the log's size
 * and either leaves the log alone, wakes the worker, or checkpoints on the committing thread.
 */
#include "cache/sqlite.h"
#include "core/files/path_text_utf8.h"

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <thread>

namespace qh::cache::sql {

SqliteError::SqliteError(int code, int extendedCode, const std::string& message)
    : std::runtime_error(message), m_code(code), m_extendedCode(extendedCode)
{}

// Expects a primary code, as SqliteError::code() gives it. An extended code such as
// SQLITE_CORRUPT_VTAB, 267, matches only after 267 & 0xff has reduced it to SQLITE_CORRUPT, 11.
bool isCorruption(int code)
{
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB || code == SQLITE_FORMAT;
}

bool isConstraint(int code)
{
    return code == SQLITE_CONSTRAINT;
}

bool isFull(int code)
{
    return code == SQLITE_FULL;
}

// --- Statement ---

Statement::Statement(Connection& connection, sqlite3_stmt* stmt, std::string sql)
    : m_connection(connection), m_stmt(stmt), m_sql(std::move(sql))
{}

// Must run while the connection is still open, which ~Connection ensures by clearing its
// statements first.
Statement::~Statement()
{
    sqlite3_finalize(m_stmt);
}

void Statement::bind(int index, std::int64_t value)
{
    const int rc = sqlite3_bind_int64(m_stmt, index, value);
    if (rc != SQLITE_OK) {
        m_connection.raise(rc, "bind");
    }
}

void Statement::bind(int index, const std::optional<std::int64_t>& value)
{
    if (value) {
        bind(index, *value);
    } else {
        bindNull(index);
    }
}

void Statement::bind(int index, std::string_view value)
{
    // SQLITE_TRANSIENT: the text may not outlive this call.
    const int rc = sqlite3_bind_text64(m_stmt, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) {
        m_connection.raise(rc, "bind");
    }
}

// Only nullopt becomes NULL; an empty string is bound as empty text.
void Statement::bind(int index, const std::optional<std::string>& value)
{
    if (value) {
        bind(index, std::string_view(*value));
    } else {
        bindNull(index);
    }
}

void Statement::bindNull(int index)
{
    const int rc = sqlite3_bind_null(m_stmt, index);
    if (rc != SQLITE_OK) {
        m_connection.raise(rc, "bind");
    }
}

bool Statement::step()
{
    m_connection.checkFault(m_sql);
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    // Does not return, so a false answer from step means the statement is done and never that it
    // failed.
    m_connection.raise(rc, m_sql);
}

void Statement::run()
{
    while (step()) {
    }
}

// The result of sqlite3_reset repeats the error of the last step, which step has already thrown.
// Bindings survive a reset, so they are cleared too, or the next user could run with an old value.
void Statement::reset()
{
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

// A NULL column reads as 0, so ask isNull first where the two differ.
std::int64_t Statement::int64(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

std::string Statement::text(int column) const
{
    // The text is fetched before its length, because this call may convert the value to UTF-8 and
    // the byte count must be that of the converted text.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    const int n = sqlite3_column_bytes(m_stmt, column);
    return p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}

// --- Connection ---

Connection::Connection(const std::filesystem::path& file, FaultInjector injector) : m_injector(std::move(injector))
{
    // Asked before a handle exists, so a throw here leaves nothing to close.
    checkFault("open");
    // NOMUTEX drops SQLite's own lock on the connection, so two threads must not use it at the
    // same time.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(core::fileApiName(file).c_str(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails. The message is copied before
        // the close that invalidates it, and the close happens here because a constructor that
        // throws gets no destructor call.
        const std::string message = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
        const int extended = m_db ? sqlite3_extended_errcode(m_db) : rc;
        sqlite3_close(m_db);
        m_db = nullptr;
        throw SqliteError(rc & 0xff, extended, "cannot open " + core::toUtf8(file) + ": " + message);
    }
    // From here on results carry extended codes, which is why the errors below mask with 0xff to
    // get the primary one.
    sqlite3_extended_result_codes(m_db, 1);
}

// --- Connection::Checkpointer ---

// SQLite's own threshold for its automatic checkpoint, in pages of the log.
constexpr int kCheckpointPages = 1000;
// A writer that never pauses leaves the worker no moment to copy the whole
// log, so it would never start over: past this the commit checkpoints too.
constexpr int kCommitCheckpointPages = 8 * kCheckpointPages;

// Two mutexes keep commits quick: m_mutex guards the flags and is held only briefly, while
// m_running is held for the length of a checkpoint. A request therefore does not wait for a copy
// in progress.
class Connection::Checkpointer {
public:
    explicit Checkpointer(std::string file) : m_file(std::move(file)) {}
    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;

    ~Checkpointer()
    {
        {
            const std::lock_guard lock(m_mutex);
            // Set under the lock, so the worker cannot miss it between testing its condition and
            // going to sleep.
            m_stop = true;
        }
        m_wake.notify_one();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    // From the commit's hook: false when the worker cannot checkpoint, so
    // the commit does it itself.
    bool request()
    {
        const std::lock_guard lock(m_mutex);
        if (m_unusable) {
            return false;
        }
        // Requests made while one is pending merge into it. The thread starts with the first
        // request, so a connection whose log stays small never has one.
        if (!m_pending) {
            m_pending = true;
            if (!m_thread.joinable()) {
                m_thread = std::thread([this] { run(); });
            }
            m_wake.notify_one();
        }
        return true;
    }

    std::unique_lock<std::mutex> hold() { return std::unique_lock(m_running); }

private:
    void run()
    {
        sqlite3* db = nullptr;
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
        // A connection finds the log only once it has read the file, so
        // the schema's version is read first.
        if (sqlite3_open_v2(m_file.c_str(), &db, flags, nullptr) != SQLITE_OK
            || sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            const std::lock_guard lock(m_mutex);
            // The request that started this thread was already answered with true. Later ones get
            // false, and their commits checkpoint themselves.
            m_unusable = true;
            m_pending = false;
            return;
        }
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_pending || m_stop; });
            // Stop wins over a pending request, so closing does not wait for another checkpoint.
            if (m_stop) {
                break;
            }
            // A commit while it runs asks again: the checkpoint copies only
            // the log it found.
            m_pending = false;
            // Released during the copy, so that commits can still post requests.
            lock.unlock();
            const bool whole = checkpoint(db);
            lock.lock();
            if (!whole) {
                // A reader still needs old pages. The log starts over only
                // once a checkpoint has copied it whole, so go again shortly.
                m_pending = true;
                // The predicate looks at m_stop alone, so a new request does not cut the 20 ms
                // pause short, but closing does.
                m_wake.wait_for(lock, kRetry, [this] { return m_stop; });
            }
        }
        lock.unlock();
        sqlite3_close(db);
    }

    // A passive checkpoint copies what no reader still needs and never waits
    // for a lock. True when it copied the whole log.
    bool checkpoint(sqlite3* db)
    {
        const std::lock_guard running(m_running);
        int frames = 0;
        int copied = 0;
        const int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &copied);
        // With 1200 frames in the log and 900 copied the answer is false and the worker retries.
        // An error answers true, which ends the retries until the next request.
        return rc != SQLITE_OK || copied >= frames;
    }

    static constexpr std::chrono::milliseconds kRetry{20};

    const std::string m_file;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_pending = false;
    bool m_stop = false;
    bool m_unusable = false;
    std::mutex m_running;
    std::thread m_thread;
};

Connection::~Connection()
{
    // The worker is shared, so this joins its thread only when the last connection using it lets
    // go. Statements go next, because sqlite3_close refuses to close a connection that still has
    // unfinalized ones.
    m_checkpointer.reset();
    m_statements.clear();
    sqlite3_close(m_db);
}

void Connection::checkpointOnWorker()
{
    const char* file = sqlite3_db_filename(m_db, "main");
    if (m_checkpointer || file == nullptr || *file == '\0') {
        return; // a database in memory has no log
    }
    m_checkpointer = std::make_shared<Checkpointer>(file);
    // Replaces SQLite's automatic checkpoint, which is this same hook.
    sqlite3_wal_hook(m_db, &Connection::onWalCommit, this);
}

// If the owner has no worker, the hook is not replaced and SQLite's automatic checkpoint stays in
// force.
void Connection::checkpointOnWorkerOf(const Connection& owner)
{
    if (m_checkpointer || !owner.m_checkpointer) {
        return;
    }
    m_checkpointer = owner.m_checkpointer;
    sqlite3_wal_hook(m_db, &Connection::onWalCommit, this);
}

// A log of 999 pages is left alone, one of 1000 to 7999 goes to the worker, and from 8000 on the
// commit checkpoints itself. The answer is SQLITE_OK even if a checkpoint fails, since any other
// code would make the finished commit report an error.
int Connection::onWalCommit(void* self, sqlite3* db, const char* schema, int pages)
{
    if (pages < kCheckpointPages) {
        return SQLITE_OK;
    }
    auto* connection = static_cast<Connection*>(self);
    if (pages >= kCommitCheckpointPages) {
        // After the worker's run, if one is under way: this one, between two
        // of the writer's transactions, copies the log whole.
        const auto held = connection->holdCheckpoints();
        sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    } else if (!connection->m_checkpointer->request()) {
        sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    return SQLITE_OK;
}

std::unique_lock<std::mutex> Connection::holdCheckpoints()
{
    if (!m_checkpointer) {
        // An empty lock holds nothing, so callers need not ask whether there is a worker.
        return {};
    }
    return m_checkpointer->hold();
}

void Connection::checkFault(std::string_view sql) const
{
    if (!m_injector) {
        return;
    }
    // The injector may answer with an extended code: 266, SQLITE_IOERR_READ, is thrown with
    // primary code 10 and extended code 266.
    if (const int code = m_injector(sql); code != 0) {
        throw SqliteError(
            code & 0xff, code, std::string("injected failure (") + sqlite3_errstr(code) + ") at: " + std::string(sql));
    }
}

// Reads the message from the connection, so it must be called before any other SQLite call on it
// replaces that message.
void Connection::raise(int code, std::string_view context) const
{
    const int extended = sqlite3_extended_errcode(m_db);
    throw SqliteError(code & 0xff, extended, std::string(sqlite3_errmsg(m_db)) + " (" + std::string(context) + ")");
}

void Connection::exec(std::string_view sql)
{
    checkFault(sql);
    // sqlite3_exec needs a terminating zero, which a string_view does not promise.
    const std::string text(sql);
    char* error = nullptr;
    const int rc = sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        throw SqliteError(rc & 0xff, sqlite3_extended_errcode(m_db), message + " (" + text + ")");
    }
}

// The key is the exact text, so two users of the same SQL share one statement and must not
// overlap: the inner one's reset would rewind the outer one. The returned reference survives later
// insertions, because the map holds pointers. A failed prepare stores nothing.
Statement& Connection::cached(const std::string& sql)
{
    if (auto it = m_statements.find(sql); it != m_statements.end()) {
        return *it->second;
    }
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(
        m_db, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        raise(rc, sql);
    }
    auto owned = std::unique_ptr<Statement>(new Statement(*this, stmt, sql));
    Statement& ref = *owned;
    m_statements.emplace(sql, std::move(owned));
    return ref;
}

std::optional<std::string> Connection::queryText(std::string_view sql)
{
    StatementUse s(cached(std::string(sql)));
    // No row and a NULL value both give nullopt.
    if (!s->step() || s->isNull(0)) {
        return std::nullopt;
    }
    return s->text(0);
}

std::int64_t Connection::queryInt(std::string_view sql)
{
    StatementUse s(cached(std::string(sql)));
    return s->step() ? s->int64(0) : 0;
}

std::int64_t Connection::changes() const
{
    return sqlite3_changes64(m_db);
}

} // namespace qh::cache::sql
