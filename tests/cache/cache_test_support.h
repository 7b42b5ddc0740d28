#pragma once
// Shared pieces of the cache tests: sample records, a controllable clock, a raw
// look into the database file and a capture of its log lines.

#include "cache/cache_records.h"
#include "core/files/path_text_utf8.h"
#include "core/logger.h"
#include "support/log_capture.h"

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qh::cache::test {

inline Instant at(std::int64_t micros)
{
    return Instant(std::chrono::microseconds(micros));
}

// A status object as the service sends it: the cases that carry fields get
// them, since a status that does not decode is no status.
inline std::string statusJson(const std::string& statusType)
{
    std::string fields;
    if (statusType == "FailedTakeStatus") {
        fields = R"("error": "StaleTakeError", )";
    } else if (statusType == "FailedRenderStatus") {
        fields = R"("error": "SceneBuildRenderError", )";
    } else if (statusType == "RenderingRenderStatus") {
        fields = R"("rendered_frames": 3, "total_frames": 10, )";
    }
    return "{" + fields + R"("status_type": ")" + statusType + R"("})";
}

inline std::string takeJson(std::int64_t composableId, const std::string& statusType)
{
    return R"({"composable_id": )" + std::to_string(composableId) + R"(, "status": )" + statusJson(statusType) +
           "}";
}

inline TakeWrapper take(std::int64_t id, std::int64_t composableId, const std::string& statusType)
{
    TakeWrapper t;
    t.id = id;
    t.uid = "take-" + std::to_string(id);
    t.sequenceNumber = id * 10;
    t.contentVersion = 1;
    t.composableId = composableId;
    t.composableVersionId = composableId * 100;
    t.createdAt = at(1'000'000);
    t.updatedAt = at(2'000'000);
    t.data = takeJson(composableId, statusType);
    return t;
}

// Runs one query straight on the file, beside the cache's own connection.
inline std::string rawQuery(const std::filesystem::path& file, const std::string& sql)
{
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(core::fileApiName(file).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_exec(
            db, sql.c_str(),
            [](void* o, int n, char** values, char**) {
                auto& s = *static_cast<std::string*>(o);
                for (int i = 0; i < n; ++i) {
                    s += s.empty() ? "" : "|";
                    s += values[i] ? values[i] : "NULL";
                }
                return 0;
            },
            &out, nullptr);
    }
    sqlite3_close(db);
    return out;
}

// Collects the cache's log lines (its loggers' records) while it lives.
class LogCapture : public qh::test::LogCapture {
public:
    LogCapture() : qh::test::LogCapture("cache_database*", core::LogLevel::finer) {}
};

} // namespace qh::cache::test
