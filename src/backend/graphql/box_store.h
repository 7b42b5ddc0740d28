#pragma once
// The key-value box store under the persisted GraphQL cache: one SQLite file
// per box, one row per entry (a text key and a JSON object). Every entry is
// also held in memory, so reads never touch the disk and a deleted entry is
// gone for every later read at once.

#include "core/json.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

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
    static std::unique_ptr<BoxStore> open(const std::filesystem::path& home, const std::string& name);

    BoxStore(const BoxStore&) = delete;
    BoxStore& operator=(const BoxStore&) = delete;
    ~BoxStore();

    const std::filesystem::path& file() const { return m_file; }

    // Keys in ascending order.
    std::vector<std::string> keys() const;
    std::optional<core::Json> get(const std::string& key) const;
    size_t size() const { return m_entries.size(); }

    // Writes are one transaction each; on a failure nothing of it is kept,
    // in memory or on disk. Values must be JSON objects.
    void put(const std::string& key, const core::Json& value);
    void putAll(const std::vector<std::pair<std::string, core::Json>>& entries);
    void deleteKeys(const std::vector<std::string>& keys);
    void clear();

private:
    BoxStore(std::filesystem::path file, sqlite3* db);
    void load();
    void exec(const char* sql);
    [[noreturn]] void raise(const char* what) const;

    std::filesystem::path m_file;
    sqlite3* m_db;
    std::map<std::string, core::Json> m_entries;
};

} // namespace qh::backend::graphql
