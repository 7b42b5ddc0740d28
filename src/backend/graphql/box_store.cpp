#include "backend/graphql/box_store.h"

#include "core/logger.h"

#include <sqlite3.h>

#include <system_error>

namespace qh::backend::graphql {

QH_LOGGER("box_store");

namespace {

struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

bool isDamaged(int code)
{
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

sqlite3* openFile(const std::filesystem::path& file, int& code)
{
    sqlite3* db = nullptr;
    code = sqlite3_open_v2(file.string().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (code == SQLITE_OK) {
        sqlite3_extended_result_codes(db, 1);
        sqlite3_busy_timeout(db, 2000);
        // The schema statement reads the file header, so a file that is no
        // database shows here rather than on the first query.
        code = sqlite3_exec(db,
                            "PRAGMA journal_mode=WAL;"
                            // A lost last write costs one cached answer, never the file.
                            "PRAGMA synchronous=NORMAL;"
                            "CREATE TABLE IF NOT EXISTS entries (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);",
                            nullptr, nullptr, nullptr);
    }
    if (code != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

class Transaction {
public:
    explicit Transaction(sqlite3* db) : m_db(db)
    {
        if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
            throw BoxStoreError(std::string("cannot begin a box store write: ") + sqlite3_errmsg(db));
        }
    }
    ~Transaction()
    {
        if (!m_done) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    void commit()
    {
        if (sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            throw BoxStoreError(std::string("cannot commit a box store write: ") + sqlite3_errmsg(m_db));
        }
        m_done = true;
    }

private:
    sqlite3* m_db;
    bool m_done = false;
};

} // namespace

std::unique_ptr<BoxStore> BoxStore::open(const std::filesystem::path& home, const std::string& name)
{
    const std::filesystem::path folder = home / name;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        throw BoxStoreError("cannot create the box folder " + folder.string() + ": " + ec.message());
    }
    const std::filesystem::path file = folder / (name + ".sqlite");
    int code = SQLITE_OK;
    sqlite3* db = openFile(file, code);
    if (!db && isDamaged(code)) {
        logger.warning("box " + name + " is damaged, starting it empty");
        for (const char* suffix : {"", "-wal", "-shm"}) {
            std::filesystem::remove(file.string() + suffix, ec);
        }
        db = openFile(file, code);
    }
    if (!db) {
        throw BoxStoreError("cannot open the box " + file.string() + ": " + sqlite3_errstr(code));
    }
    std::unique_ptr<BoxStore> store(new BoxStore(file, db));
    store->load();
    return store;
}

BoxStore::BoxStore(std::filesystem::path file, sqlite3* db) : m_file(std::move(file)), m_db(db) {}

BoxStore::~BoxStore()
{
    sqlite3_close(m_db);
}

void BoxStore::raise(const char* what) const
{
    throw BoxStoreError(std::string(what) + ": " + sqlite3_errmsg(m_db));
}

void BoxStore::exec(const char* sql)
{
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        raise("box store statement failed");
    }
}

void BoxStore::load()
{
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(m_db, "SELECT key, value FROM entries", -1, &raw, nullptr) != SQLITE_OK) {
        raise("cannot read the box");
    }
    Statement stmt(raw);
    int rc = SQLITE_ROW;
    size_t unreadable = 0;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        const auto* k = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
        const auto* v = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 1));
        const int vlen = sqlite3_column_bytes(stmt.get(), 1);
        core::Json value = core::Json::parse(v, v + vlen, nullptr, false);
        if (!k || !value.is_object()) {
            ++unreadable; // left on disk untouched; a later write of the key replaces it
            continue;
        }
        m_entries.emplace(k, std::move(value));
    }
    if (rc != SQLITE_DONE) {
        raise("cannot read the box");
    }
    if (unreadable > 0) {
        logger.warning("skipped " + std::to_string(unreadable) + " unreadable entries");
    }
}

std::vector<std::string> BoxStore::keys() const
{
    std::vector<std::string> out;
    out.reserve(m_entries.size());
    for (const auto& [k, v] : m_entries) {
        out.push_back(k);
    }
    return out;
}

std::optional<core::Json> BoxStore::get(const std::string& key) const
{
    auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        return std::nullopt;
    }
    return it->second;
}

void BoxStore::put(const std::string& key, const core::Json& value)
{
    putAll({{key, value}});
}

void BoxStore::putAll(const std::vector<std::pair<std::string, core::Json>>& entries)
{
    for (const auto& [k, v] : entries) {
        if (!v.is_object()) {
            throw BoxStoreError("a box entry must be a JSON object: " + k);
        }
    }
    Transaction tx(m_db);
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(m_db, "INSERT OR REPLACE INTO entries (key, value) VALUES (?1, ?2)", -1, &raw, nullptr)
        != SQLITE_OK) {
        raise("cannot write the box");
    }
    Statement stmt(raw);
    for (const auto& [k, v] : entries) {
        const std::string text = v.dump();
        sqlite3_bind_text64(stmt.get(), 1, k.data(), k.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        sqlite3_bind_text64(stmt.get(), 2, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        if (sqlite3_step(stmt.get()) != SQLITE_DONE) {
            raise("cannot write the box");
        }
        sqlite3_reset(stmt.get());
    }
    tx.commit();
    for (const auto& [k, v] : entries) {
        m_entries.insert_or_assign(k, v);
    }
}

void BoxStore::deleteKeys(const std::vector<std::string>& keys)
{
    Transaction tx(m_db);
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(m_db, "DELETE FROM entries WHERE key = ?1", -1, &raw, nullptr) != SQLITE_OK) {
        raise("cannot delete from the box");
    }
    Statement stmt(raw);
    for (const auto& k : keys) {
        sqlite3_bind_text64(stmt.get(), 1, k.data(), k.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        if (sqlite3_step(stmt.get()) != SQLITE_DONE) {
            raise("cannot delete from the box");
        }
        sqlite3_reset(stmt.get());
    }
    tx.commit();
    for (const auto& k : keys) {
        m_entries.erase(k);
    }
}

void BoxStore::clear()
{
    Transaction tx(m_db);
    exec("DELETE FROM entries");
    tx.commit();
    m_entries.clear();
}

} // namespace qh::backend::graphql
