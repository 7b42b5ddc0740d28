#include "cache/sqlite.h"

#include <sqlite3.h>

namespace qh::cache::sql {

SqliteError::SqliteError(int code, int extendedCode, const std::string& message)
    : std::runtime_error(message), m_code(code), m_extendedCode(extendedCode)
{
}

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
{
}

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
    const int rc = sqlite3_bind_text64(m_stmt, index, value.data(), value.size(), SQLITE_TRANSIENT,
                                       SQLITE_UTF8);
    if (rc != SQLITE_OK) {
        m_connection.raise(rc, "bind");
    }
}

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
    m_connection.raise(rc, m_sql);
}

void Statement::run()
{
    while (step()) {
    }
}

void Statement::reset()
{
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

std::int64_t Statement::int64(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

std::string Statement::text(int column) const
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    const int n = sqlite3_column_bytes(m_stmt, column);
    return p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}

// --- Connection ---

Connection::Connection(const std::filesystem::path& file, FaultInjector injector)
    : m_injector(std::move(injector))
{
    checkFault("open");
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(file.string().c_str(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
        const int extended = m_db ? sqlite3_extended_errcode(m_db) : rc;
        sqlite3_close(m_db);
        m_db = nullptr;
        throw SqliteError(rc & 0xff, extended, "cannot open " + file.string() + ": " + message);
    }
    sqlite3_extended_result_codes(m_db, 1);
}

Connection::~Connection()
{
    m_statements.clear();
    sqlite3_close(m_db);
}

void Connection::checkFault(std::string_view sql) const
{
    if (!m_injector) {
        return;
    }
    if (const int code = m_injector(sql); code != 0) {
        throw SqliteError(code & 0xff, code,
                          std::string("injected failure (") + sqlite3_errstr(code) + ") at: " +
                              std::string(sql));
    }
}

void Connection::raise(int code, std::string_view context) const
{
    const int extended = sqlite3_extended_errcode(m_db);
    throw SqliteError(code & 0xff, extended,
                      std::string(sqlite3_errmsg(m_db)) + " (" + std::string(context) + ")");
}

void Connection::exec(std::string_view sql)
{
    checkFault(sql);
    const std::string text(sql);
    char* error = nullptr;
    const int rc = sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        throw SqliteError(rc & 0xff, sqlite3_extended_errcode(m_db), message + " (" + text + ")");
    }
}

Statement& Connection::cached(const std::string& sql)
{
    if (auto it = m_statements.find(sql); it != m_statements.end()) {
        return *it->second;
    }
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(m_db, sql.c_str(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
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
