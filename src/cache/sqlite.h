#pragma once
// A thin, non-copyable RAII layer over the SQLite C API, private to the cache
// library. Every value reaches SQL as a bound parameter; statement texts are
// built only from the library's own table and column names.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace qh::cache::sql {

// A failure reported by SQLite (or simulated by a fault injector), with its
// primary and extended result codes.
class SqliteError : public std::runtime_error {
public:
    SqliteError(int code, int extendedCode, const std::string& message);
    int code() const { return m_code; }
    int extendedCode() const { return m_extendedCode; }

private:
    int m_code;
    int m_extendedCode;
};

// Called before every step and exec; a non-zero answer is raised as that
// SQLite result code instead of running the statement. Tests use it to make
// the n-th database access fail.
using FaultInjector = std::function<int(std::string_view sql)>;

class Connection;

class Statement {
public:
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters are numbered from 1, as in SQLite.
    void bind(int index, std::int64_t value);
    void bind(int index, const std::optional<std::int64_t>& value);
    void bind(int index, std::string_view value);
    void bind(int index, const std::optional<std::string>& value);
    void bindNull(int index);

    // Answers true while a row is available, false when the statement is done.
    bool step();
    // Runs a statement that yields no rows to its end.
    void run();
    // Clears bindings and rewinds, ready for the next use.
    void reset();

    bool isNull(int column) const;
    std::int64_t int64(int column) const;
    std::string text(int column) const;

private:
    friend class Connection;
    Statement(Connection& connection, sqlite3_stmt* stmt, std::string sql);

    Connection& m_connection;
    sqlite3_stmt* m_stmt;
    std::string m_sql;
};

// Rewinds a cached statement when the scope that uses it ends, also on a throw,
// so that no statement keeps a read transaction open.
class StatementUse {
public:
    explicit StatementUse(Statement& s) : m_s(s) {}
    ~StatementUse() { m_s.reset(); }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;
    Statement* operator->() { return &m_s; }
    Statement& operator*() { return m_s; }

private:
    Statement& m_s;
};

class Connection {
public:
    // Opens (creating when missing) the database file. Throws SqliteError.
    Connection(const std::filesystem::path& file, FaultInjector injector = {});
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Runs one or more statements without parameters.
    void exec(std::string_view sql);
    // A statement prepared once per connection and kept for its lifetime.
    Statement& cached(const std::string& sql);
    // Answers the first column of the first row of a parameterless query.
    std::optional<std::string> queryText(std::string_view sql);
    std::int64_t queryInt(std::string_view sql);

    std::int64_t changes() const;
    sqlite3* handle() const { return m_db; }

    // Checkpoints the write-ahead log on a thread of its own, through a
    // connection of its own, instead of in the commit that fills it, so a
    // commit never waits on the disk's syncs. Call it once the file is in
    // WAL mode. Falls back to checkpointing in the commit when that thread
    // cannot open the file.
    void checkpointOnWorker();
    // The same through the worker of `owner` (another connection of this
    // file, open for as long as this one), so that holdCheckpoints of either
    // holds the one worker off. Without a worker of the owner's, the commit
    // checkpoints as SQLite would.
    void checkpointOnWorkerOf(const Connection& owner);
    // While held, the worker starts no checkpoint (one that runs is waited
    // for), so a checkpoint of this connection's own cannot meet its lock.
    std::unique_lock<std::mutex> holdCheckpoints();

    [[noreturn]] void raise(int code, std::string_view context) const;
    void checkFault(std::string_view sql) const;

private:
    class Checkpointer;
    static int onWalCommit(void* self, sqlite3* db, const char* schema, int pages);

    sqlite3* m_db = nullptr;
    FaultInjector m_injector;
    std::unordered_map<std::string, std::unique_ptr<Statement>> m_statements;
    std::shared_ptr<Checkpointer> m_checkpointer; // closed before m_db
};

// Primary result codes the cache reacts to.
bool isCorruption(int code); // the file is damaged or is no database
bool isConstraint(int code); // a unique index would hold a value twice
bool isFull(int code);       // the size limit or the disk is reached

} // namespace qh::cache::sql
