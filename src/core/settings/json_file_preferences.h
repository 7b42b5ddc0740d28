#pragma once
// The preferences store as one JSON object in a file under the app's
// configuration folder (the same file and keys on every OS).
//
// Every change is written as a whole new file next to the old one and renamed
// over it (QSaveFile), so a crash leaves either the old or the new file, never
// half of one. Writes run on one background thread in the order of the
// changes, each a snapshot taken when its change was made, so of two quick
// changes the file ends with both.

#include "core/settings/preferences_store.h"

#include <QCoroTask>

#include <filesystem>
#include <memory>

namespace qh::core {

class Folders;

class JsonFilePreferences final : public PreferencesStore {
public:
    // Reads the file; a missing file is an empty store. A file that is not a
    // JSON object is copied beside itself with the suffix ".corrupt" (so
    // nothing is lost), logged, and the store starts empty; the next change
    // replaces it. Blocking: small, but still disk work.
    static std::shared_ptr<JsonFilePreferences> open(const std::filesystem::path& file);
    // The same on a worker thread.
    static QCoro::Task<std::shared_ptr<JsonFilePreferences>> openAsync(std::filesystem::path file);

    // <config>/preferences.json
    static std::filesystem::path defaultFile(const Folders& folders);

    ~JsonFilePreferences() override; // waits for pending writes

    std::optional<std::string> getString(std::string_view key) const override;
    std::optional<std::int64_t> getInt(std::string_view key) const override;
    void setString(std::string_view key, std::string value) override;
    void setInt(std::string_view key, std::int64_t value) override;
    void remove(std::string_view key) override;

    // Blocks until every change made so far is on disk (or has failed and
    // been logged). For shutdown and tests.
    void waitForWrites();

    const std::filesystem::path& file() const;

private:
    struct Impl;
    explicit JsonFilePreferences(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace qh::core
