/*
 * Keeps a SQLite table and a map in step: opening a box fills the map from the table, reads use
 * the map alone, and each change runs as a transaction before the map follows. SQLite errors met
 * while opening or writing leave as BoxStoreError, so callers need not know the database layer.
 */
#include "backend/graphql/box_store.h"

#include "cache/sqlite.h"
#include "core/files/path_text_utf8.h"
#include "core/logger.h"

#include <sqlite3.h>

#include <system_error>

namespace qh::backend::graphql {

QH_LOGGER("box_store");

namespace sql = cache::sql;

namespace {

// Used for the first attempt and for the retry on a fresh file. The timeout is set before the
// first statement, so a lock held by another connection can be waited for, up to 2000 ms, instead
// of failing at once.
std::unique_ptr<sql::Connection> openFile(const std::filesystem::path& file, const BoxStore::FaultInjector& injector)
{
    auto db = std::make_unique<sql::Connection>(file, injector);
    sqlite3_busy_timeout(db->handle(), 2000);
    // The schema statement reads the file header, so a file that is no
    // database shows here rather than on the first query.
    db->exec("PRAGMA journal_mode=WAL;"
             // A lost last write costs one cached answer, never the file.
             "PRAGMA synchronous=NORMAL;"
             "CREATE TABLE IF NOT EXISTS entries (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);");
    // Writes come from the UI thread: checkpoints, with their syncs, go elsewhere.
    db->checkpointOnWorker();
    return db;
}

} // namespace

std::unique_ptr<BoxStore> BoxStore::open(const std::filesystem::path& home, const std::string& name,
                                         FaultInjector injector)
{
    // A box named "feed" lives in home/feed/feed.sqlite. A folder that already exists is no error
    // for create_directories().
    const std::filesystem::path folder = home / core::pathFromUtf8(name);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        throw BoxStoreError("cannot create the box folder " + core::toUtf8(folder) + ": " + ec.message());
    }
    const std::filesystem::path file = folder / core::pathFromUtf8(name + ".sqlite");
    try {
        std::unique_ptr<sql::Connection> db;
        try {
            db = openFile(file, injector);
        } catch (const sql::SqliteError& e) {
            // Only damage justifies throwing the file away. Other codes say nothing against its
            // contents, so they go on to the outer handler and the file stays.
            if (!sql::isCorruption(e.code())) {
                throw;
            }
            logger.warning("box " + name + " is damaged, starting it empty");
            // The failed connection was destroyed when openFile() unwound, so nothing of this
            // store holds the files now. The log and shared-memory files must go too, since a
            // leftover log does not belong to the new database. Removal errors are not checked
            // here.
            for (const char* suffix : {"", "-wal", "-shm"}) {
                std::filesystem::remove(core::withSuffix(file, suffix), ec);
            }
            db = openFile(file, injector);
        }
        // The constructor is private, so make_unique cannot be used. The map is filled before a
        // caller sees the store.
        std::unique_ptr<BoxStore> store(new BoxStore(file, std::move(db)));
        store->load();
        return store;
    } catch (const sql::SqliteError& e) {
        throw BoxStoreError("cannot open the box " + core::toUtf8(file) + ": " + e.what());
    }
}

BoxStore::BoxStore(std::filesystem::path file, std::unique_ptr<sql::Connection> db)
    : m_file(std::move(file)), m_db(std::move(db))
{
}

BoxStore::~BoxStore() = default;

void BoxStore::load()
{
    sql::StatementUse select(m_db->cached("SELECT key, value FROM entries"));
    size_t unreadable = 0;
    while (select->step()) {
        const std::string value = select->text(1);
        // With the last argument false, bad text gives a discarded value instead of an exception.
        // That value is no object, so the check below catches it together with arrays and plain
        // scalars.
        core::Json json = core::Json::parse(value, nullptr, false);
        if (select->isNull(0) || !json.is_object()) {
            ++unreadable; // left on disk untouched; a later write of the key replaces it
            continue;
        }
        m_entries.emplace(select->text(0), std::make_shared<const core::Json>(std::move(json)));
    }
    if (unreadable > 0) {
        logger.warning("skipped " + std::to_string(unreadable) + " unreadable entries");
    }
}

// One transaction; the memory mirror changes only after the commit, so a
// failed write leaves both as they were.
template<typename F>
void BoxStore::write(const char* what, F&& body)
{
    try {
        // IMMEDIATE takes the write lock now, so a conflict with another writer shows before the
        // body runs. A failure here has opened no transaction, which is why it lies outside the
        // inner try.
        m_db->exec("BEGIN IMMEDIATE");
        try {
            body();
            m_db->exec("COMMIT");
        } catch (...) {
            // Straight to SQLite: the rollback itself must not be a fault.
            sqlite3_exec(m_db->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
            // Only SqliteError is translated below. Anything else the body throws, such as a JSON
            // error from dump() on text that is not UTF-8, reaches the caller unchanged, after the
            // rollback.
            throw;
        }
    } catch (const sql::SqliteError& e) {
        throw BoxStoreError(std::string("cannot ") + what + " the box: " + e.what());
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

// Hands out a copy, so a caller may change the result without touching the shared value.
std::optional<core::Json> BoxStore::get(const std::string& key) const
{
    auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        return std::nullopt;
    }
    return *it->second;
}

std::vector<std::shared_ptr<const core::Json>> BoxStore::values() const
{
    std::vector<std::shared_ptr<const core::Json>> out;
    out.reserve(m_entries.size());
    for (const auto& [k, v] : m_entries) {
        out.push_back(v);
    }
    return out;
}

void BoxStore::put(const std::string& key, const core::Json& value)
{
    putAll({{key, value}});
}

void BoxStore::putAll(const std::vector<std::pair<std::string, core::Json>>& entries)
{
    // Checked before the transaction begins, so one bad value rejects the whole batch with nothing
    // written.
    for (const auto& [k, v] : entries) {
        if (!v.is_object()) {
            throw BoxStoreError("a box entry must be a JSON object: " + k);
        }
    }
    write("write", [&] {
        sql::StatementUse insert(m_db->cached("INSERT OR REPLACE INTO entries (key, value) VALUES (?1, ?2)"));
        for (const auto& [k, v] : entries) {
            insert->bind(1, std::string_view(k));
            insert->bind(2, std::string_view(v.dump()));
            insert->run();
            // SQLite refuses new bindings on a statement that has been stepped and not reset, so
            // the next pair needs this.
            insert->reset();
        }
    });
    // A key given twice ends with its last value in both places: {"a", x} then {"a", y} leaves y
    // in the row and in the map. Snapshots from values() keep the old object through their own
    // pointer.
    for (const auto& [k, v] : entries) {
        m_entries.insert_or_assign(k, std::make_shared<const core::Json>(v));
    }
}

// An unknown key matches no row and no map entry, and is not an error.
void BoxStore::deleteKeys(const std::vector<std::string>& keys)
{
    write("delete from", [&] {
        sql::StatementUse remove(m_db->cached("DELETE FROM entries WHERE key = ?1"));
        for (const auto& k : keys) {
            remove->bind(1, std::string_view(k));
            remove->run();
            remove->reset();
        }
    });
    for (const auto& k : keys) {
        m_entries.erase(k);
    }
}

void BoxStore::clear()
{
    write("clear", [&] { m_db->exec("DELETE FROM entries"); });
    m_entries.clear();
}

} // namespace qh::backend::graphql
