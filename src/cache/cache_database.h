#pragma once
// The local cache: one SQLite database file per named instance, with one table
// per record type (cache_records.h), real indexes, WAL, and whole-record writes.
//
// Threading: a CacheDatabase belongs to one thread at a time (the UI thread in
// the app); its calls are small indexed statements and return plain copies,
// never references into the database, so the class can move behind a worker
// without changing its callers' data. Nothing here calls back into the caller
// except the body of writeTxn, which runs synchronously inside the call. The
// puts left behind (putBehindFromData) are committed on a thread of the database's
// own, through a connection of its own.
//
// The cache only mirrors the service. A live update sets its holder's state
// when its put left behind is held, before that put is in the file; a put the
// file then refuses is logged and forgotten, the state stands, the file keeps
// the record it had, and the next load, which finds the service's record
// newer than that one, fetches it again.

#include "cache/cache_records.h"
#include "core/json.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace qh::cache {

// A failure of the database: the file cannot be opened, a statement failed, the
// size limit is reached. `code` is SQLite's primary result code (0 when the
// failure is the cache's own).
class CacheError : public std::runtime_error {
public:
    explicit CacheError(const std::string& message, int code = 0) : std::runtime_error(message), m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};

// A put that would give a unique index (uid, username, firebaseUid) a value
// another record already holds. The other record stays.
class UniqueConstraintError : public CacheError {
public:
    using CacheError::CacheError;
};

// A write transaction started inside another one.
class NestedTransactionError : public CacheError {
public:
    using CacheError::CacheError;
};

// The instance's size limit (or the disk) is reached even with every
// record that room is made from removed; the write is undone.
class DatabaseFullError : public CacheError {
public:
    using CacheError::CacheError;
};

// The records the app shows at the moment (a holder of theirs is mounted), by
// table: when the instance makes room, they are removed after every other
// record, so that a record on screen keeps taking its live updates. Shared by
// the holders and the database; safe from any thread.
class ShownRecords {
public:
    template <class R>
    void show(std::int64_t id);
    template <class R>
    void hide(std::int64_t id);
    // The shown ids of one table, in ascending order.
    std::vector<std::int64_t> idsOf(std::string_view table) const;

private:
    void change(std::string_view table, std::int64_t id, int by);

    mutable std::mutex m_mutex;
    std::map<std::string, std::map<std::int64_t, int>, std::less<>> m_counts;
};

// Shows one record for as long as it lives.
template <class R>
class ShownRecord {
public:
    ShownRecord(std::shared_ptr<ShownRecords> records, std::int64_t id) : m_records(std::move(records)), m_id(id)
    {
        if (m_records) {
            m_records->template show<R>(m_id);
        }
    }
    ~ShownRecord()
    {
        if (m_records) {
            m_records->template hide<R>(m_id);
        }
    }
    ShownRecord(const ShownRecord&) = delete;
    ShownRecord& operator=(const ShownRecord&) = delete;

private:
    std::shared_ptr<ShownRecords> m_records;
    std::int64_t m_id;
};

struct CacheDatabaseOptions {
    std::filesystem::path folder; // created when missing
    std::string name = "db";      // the file is <folder>/<name>.sqlite
    std::int64_t maxSizeMiB = 128;
    std::function<core::Instant()> clock; // stamps fullCacheStoredAt; system clock when empty
    // Test seam: asked before each statement runs; a non-zero SQLite result
    // code fails that statement as if SQLite had answered it.
    std::function<int(std::string_view sql)> faultInjector;
    // The records removed last when room is made; none when empty.
    std::shared_ptr<const ShownRecords> shown;
};

namespace detail {
struct DatabaseCore;
}

using IndexValue = std::variant<std::int64_t, std::string>;

// Records whose indexed properties equal given values, all conditions joined
// by AND. Only indexed properties can be filtered on.
template <class R>
class Query {
public:
    Query& equalTo(std::string_view property, IndexValue value);

    Query& composableIdEqualTo(std::int64_t composableId) requires std::is_same_v<R, TakeWrapper>
    {
        return equalTo("composableId", composableId);
    }
    Query&
    statusTypeEqualTo(std::string tag) requires(std::is_same_v<R, TakeWrapper> || std::is_same_v<R, RenderWrapper>)
    {
        return equalTo("statusType", std::move(tag));
    }

    // Matching records in id order.
    std::vector<R> findAll() const;

private:
    template <class>
    friend class Collection;
    explicit Query(detail::DatabaseCore* core) : m_core(core) {}

    detail::DatabaseCore* m_core;
    std::vector<std::pair<std::string, IndexValue>> m_conditions;
};

// Names one put of a record, unique in the process; 0 names none.
using PutStamp = std::uint64_t;

// A record as a live update finds it: the record and, when its last put gave
// its data parsed, that JSON object, handed over to the caller, with the
// stamp of that put (0 without the JSON).
template <class R>
struct HeldRecord {
    R record;
    std::optional<core::Json> data;
    PutStamp stamp = 0;
};

// The typed table of one record type. A light handle: copy it freely while its
// database is open.
template <class R>
class Collection {
public:
    using Record = R;

    std::optional<R> get(std::int64_t id) const;

    // Stores the record under its id, replacing a record with that id whole, in
    // a write transaction of its own (or in the one running). The full-write
    // stamps are left empty whatever the record holds. When the instance is
    // full, the oldest records of versions, composables, renders and takes
    // (by the time they were stored; those shown last) are removed in the
    // same transaction, about a twentieth of the file at a time and at least
    // twice the record; when that does not make it fit (a full disk, a record
    // larger than the room) it fails with DatabaseFullError and the removals
    // are undone.
    void put(const R& record);
    // A full write: fullUpdatedAt becomes fullUpdateTime and fullCacheStoredAt
    // the clock's current time. One that would store what the row holds, with
    // a stamp less than a second newer, is not repeated (the row keeps its
    // stamp).
    void putFull(const R& record, core::Instant fullUpdateTime);
    // A put of a record whose data the caller holds parsed: `data` is
    // record.data as JSON. The status tag is read from it, and it is kept
    // beside the record for the next getForUpdate.
    void put(const R& record, core::Json data);
    // A put left to the cache's own thread, for the many small writes of live
    // updates, of a record given by its columns and its JSON: the text is
    // `data`'s dump, made on the cache's thread, byte for byte what put would
    // store from record.data = data.dump() (a text in `record` is ignored).
    // It returns once the record is held in memory (so getForUpdate answers
    // it at once, and every other call of this database first waits for it
    // to be in the file), and the thread commits the puts that gathered
    // meanwhile in one transaction. Until that put is in the file, the record
    // that getForUpdate answers carries no text when it hands the JSON over,
    // and reads the file when it has handed it over already. A record whose
    // status does not read is refused here, as by put; a write that fails on
    // the thread is logged there and forgets the records held in memory.
    // Until the thread has committed it, a crash of the process loses the put
    // (a power cut loses what it loses for put). Inside writeTxn it is put.
    // Answers the put's stamp: getForUpdate hands `data` over with it while
    // no other put of the record came between.
    PutStamp putBehindFromData(R record, core::Json data);

    // The record as get() answers it, for a writer that changes its data and
    // puts it back (a live update). The records last put are kept in memory,
    // with their data parsed when the put gave it: such a record is answered
    // without a read, and its JSON is handed over (a second call before the
    // next put finds the text only).
    std::optional<HeldRecord<R>> getForUpdate(std::int64_t id);

    // Answers whether a record was removed.
    bool remove(std::int64_t id);

    std::int64_t count() const;
    Query<R> filter() const { return Query<R>(m_core); }

    // Through the unique uid index (every table but the versions', whose uid
    // index is not unique: filter them instead).
    std::optional<R> getByUid(std::string_view uid) const requires(!std::is_same_v<R, ComposableVersionWrapper>);

    std::optional<R>
    getByFirebaseUid(std::string_view firebaseUid) const requires std::is_same_v<R, CreatorFullWrapper>;

private:
    friend class CacheDatabase;
    explicit Collection(detail::DatabaseCore* core) : m_core(core) {}
    PutStamp write(R record, std::optional<core::Instant> fullUpdateTime, std::optional<core::Json> data);
    std::optional<PutStamp> repeatedFullWrite(R& record, bool fullWriteOnItsOwn);

    detail::DatabaseCore* m_core;
};

class CacheDatabase {
public:
    // Opens the instance, creating the folder and the file when missing. A file
    // that is corrupt, is no database or cannot be opened is moved aside under
    // a timestamped name, with a warning, and a fresh database is created in
    // its place. Throws CacheError (or std::filesystem::filesystem_error for
    // the folder) when even that fails, and CacheError when the instance is
    // already open in this process.
    static std::unique_ptr<CacheDatabase> open(CacheDatabaseOptions options);
    ~CacheDatabase(); // closes without deleting the files

    CacheDatabase(const CacheDatabase&) = delete;
    CacheDatabase& operator=(const CacheDatabase&) = delete;

    Collection<ComposableVersionWrapper> composableVersionWrappers();
    Collection<ComposableWrapper> composableWrappers();
    Collection<RenderWrapper> renderWrappers();
    Collection<TakeWrapper> takeWrappers();
    Collection<WorkspaceWrapper> workspaceWrappers();
    Collection<CreatorFullWrapper> creatorFullWrappers();

    // Runs body with exclusive write access and commits when it returns; a
    // throw undoes every write of the body and is rethrown. Refused with
    // NestedTransactionError while another write transaction runs.
    void writeTxn(const std::function<void()>& body);
    bool inWriteTxn() const;

    // Removes every record of every table in one write transaction.
    void clear();

    const std::filesystem::path& file() const;
    // Where a damaged file found at opening was moved, if one was.
    const std::optional<std::filesystem::path>& movedAside() const;

private:
    explicit CacheDatabase(std::unique_ptr<detail::DatabaseCore> core);
    std::unique_ptr<detail::DatabaseCore> m_core;
};

} // namespace qh::cache
