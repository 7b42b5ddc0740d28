#pragma once
// The key-value box store under the persisted GraphQL cache: one SQLite file
// per box, one row per entry (a text key and a JSON object). Every entry is
// also held in memory, so reads never touch the disk and a deleted entry is
// gone for every later read at once. A value in memory is never changed, only
// replaced, so a snapshot shares the values instead of copying them.

#include "core/json.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

namespace qh::cache::sql {
class Connection;
}

namespace qh::backend::graphql {

class BoxStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class BoxStore {
public:
    // Opens (creating when missing) the box `name` in the sub-folder `name`
    // of `home`. A file that is not a readable database is only a lost cache:
    // it is replaced by an empty box. Throws BoxStoreError when the folder or
    // the file cannot be created.
    // `injector` (tests only) is asked before every database access and
    // makes it fail with the SQLite code it answers, when not zero.
    using FaultInjector = std::function<int(std::string_view sql)>;
    static std::unique_ptr<BoxStore> open(const std::filesystem::path& home, const std::string& name,
                                          FaultInjector injector = {});

    BoxStore(const BoxStore&) = delete;
    BoxStore& operator=(const BoxStore&) = delete;
    ~BoxStore();

    const std::filesystem::path& file() const { return m_file; }

    // Keys in ascending order.
    std::vector<std::string> keys() const;
    std::optional<core::Json> get(const std::string& key) const;
    size_t size() const { return m_entries.size(); }
    // Every value as it stands, in key order: cheap to take on the store's
    // thread, and readable on any other, since no value is changed later.
    std::vector<std::shared_ptr<const core::Json>> values() const;

    // Writes are one transaction each; on a failure nothing of it is kept,
    // in memory or on disk. Values must be JSON objects.
    void put(const std::string& key, const core::Json& value);
    void putAll(const std::vector<std::pair<std::string, core::Json>>& entries);
    void deleteKeys(const std::vector<std::string>& keys);
    void clear();

private:
    BoxStore(std::filesystem::path file, std::unique_ptr<cache::sql::Connection> db);
    void load();
    template<typename F>
    void write(const char* what, F&& body);

    std::filesystem::path m_file;
    std::unique_ptr<cache::sql::Connection> m_db;
    std::map<std::string, std::shared_ptr<const core::Json>> m_entries;
};

} // namespace qh::backend::graphql
