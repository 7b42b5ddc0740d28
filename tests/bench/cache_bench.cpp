// Puts and gets of 10,000 composable version records in the cache, side by
// side with the time it takes only to parse and write their JSON: the JSON
// work is what every cache user pays anyway, so it is the yardstick.
//
// Run: cache_bench --benchmark_counters_tabular=true

#include "cache/cache_database.h"
#include "core/json.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <string>
#include <vector>

using namespace qh;
using namespace qh::cache;

namespace {

constexpr int kRecords = 10'000;

// A version as the service sends it: a scene with a base archive, three deltas
// and an AR sky, every file with a signed URL (about 2 KB of JSON).
std::string versionJson(int id)
{
    const std::string url = "https://files.example.invalid/scenes/" + std::to_string(id) +
                            "/blob.tar_zst?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential="
                            "AKIAEXAMPLE%2F20261215%2Feu-west-1%2Fs3%2Faws4_request&X-Amz-Date="
                            "20261215T083000Z&X-Amz-Expires=3600&X-Amz-Signature="
                            "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    core::Json deltas = core::Json::array();
    for (int d = 0; d < 3; ++d) {
        deltas.push_back({{"delta_checksum", "1B2M2Y8AsgTpgAmY7PhCfg=="},
                          {"delta_download_url", url},
                          {"delta_download_expire", "2026-12-15T09:30:00.000Z"}});
    }
    core::Json blend = {{"status_type", "ReadyBlendSceneStatus"},
                        {"blend_src_checksum", "XrY7u+Ae7tCTyyK7j1rNww=="},
                        {"blend_src_download_url", url},
                        {"blend_src_download_expire", "2026-12-15T09:30:00.000Z"},
                        {"blend_deltas", deltas},
                        {"blend_final_checksum", "CY9rzUYh03PK3k6DJie09g=="}};
    core::Json scene = {{"scene_type_key", "BlenderComposableSceneType"},
                        {"value_overrides", {{"hdri_intensity", 1.0}, {"sun_enabled", true}}},
                        {"blend_scene_status", blend},
                        {"from_composable_version_id", id - 1}};
    core::Json artifact = {{"artifact_type", "hdr_asset"},
                           {"checksum", "rL0Y20zC+Fzt72VPzMSk2A=="},
                           {"download_url", url},
                           {"download_expire", "2026-12-15T09:30:00.000Z"}};
    core::Json json;
    json["id"] = id;
    json["uid"] = "cv-" + std::to_string(id * 7919);
    json["composable_id"] = id / 3;
    json["content_version"] = id % 50;
    json["status"] = {{"status_type", "DefaultComposableVersionStatus"}};
    json["created_at"] = "2026-12-01T10:00:00.123Z";
    json["updated_at"] = "2026-12-14T18:22:41.456Z";
    json["builder_version"] = "1.4.2";
    json["composable_type"] = {{"composable_type_key", "SceneComposableType"},
                               {"scene_type", scene}};
    json["ar_sky"] = {{"uid", "sky-" + std::to_string(id)},
                      {"artifacts", core::Json::array({artifact})}};
    return json.dump();
}

const std::vector<std::string>& texts()
{
    static const std::vector<std::string> all = [] {
        std::vector<std::string> v;
        v.reserve(kRecords);
        for (int i = 1; i <= kRecords; ++i) {
            v.push_back(versionJson(i));
        }
        return v;
    }();
    return all;
}

ComposableVersionWrapper wrapperOf(const core::Json& json)
{
    ComposableVersionWrapper w;
    w.id = json.at("id").get<std::int64_t>();
    w.uid = json.at("uid").get<std::string>();
    w.contentVersion = json.at("content_version").get<std::int64_t>();
    w.createdAt = core::Instant(std::chrono::microseconds(1'765'000'000'000'000));
    w.updatedAt = w.createdAt + std::chrono::hours(1);
    w.data = json.dump();
    return w;
}

void report(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations() * kRecords);
    state.counters["us_per_record"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kRecords,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The rate above follows the reported time, which is wall time (UseRealTime):
    // the cache's cost includes its writes to the file.
}

struct Database {
    QTemporaryDir dir;
    std::unique_ptr<CacheDatabase> db;
    Database()
    {
        CacheDatabaseOptions options;
        options.folder = dir.path().toStdString();
        db = CacheDatabase::open(options);
    }
};

// The yardstick: parse each record's JSON text and write it back out.
void BM_JsonParseAndWriteOnly(benchmark::State& state)
{
    const auto& all = texts();
    for (auto _ : state) {
        for (const std::string& text : all) {
            const core::Json json = core::Json::parse(text);
            std::string out = json.dump();
            benchmark::DoNotOptimize(out);
        }
    }
    report(state);
}

// What a full update does: the entity's JSON written to text, stored as one
// put in a transaction of its own, 10,000 times.
void BM_PutEachInItsOwnTransaction(benchmark::State& state)
{
    Database d;
    std::vector<core::Json> parsed;
    for (const auto& text : texts()) {
        parsed.push_back(core::Json::parse(text));
    }
    auto versions = d.db->composableVersionWrappers();
    for (auto _ : state) {
        for (const core::Json& json : parsed) {
            versions.putFull(wrapperOf(json), core::Instant{});
        }
    }
    report(state);
}

// The same puts in one transaction: the part of the cost that is the commit.
void BM_PutAllInOneTransaction(benchmark::State& state)
{
    Database d;
    std::vector<core::Json> parsed;
    for (const auto& text : texts()) {
        parsed.push_back(core::Json::parse(text));
    }
    auto versions = d.db->composableVersionWrappers();
    for (auto _ : state) {
        d.db->writeTxn([&] {
            for (const core::Json& json : parsed) {
                versions.put(wrapperOf(json));
            }
        });
    }
    report(state);
}

// What a load does: get by id, then decode the stored JSON text.
void BM_GetByIdAndParse(benchmark::State& state)
{
    Database d;
    auto versions = d.db->composableVersionWrappers();
    d.db->writeTxn([&] {
        for (const auto& text : texts()) {
            versions.put(wrapperOf(core::Json::parse(text)));
        }
    });
    for (auto _ : state) {
        for (std::int64_t id = 1; id <= kRecords; ++id) {
            const auto record = versions.get(id);
            const core::Json json = core::Json::parse(record->data);
            benchmark::DoNotOptimize(json);
        }
    }
    report(state);
}

} // namespace

BENCHMARK(BM_JsonParseAndWriteOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PutEachInItsOwnTransaction)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PutAllInOneTransaction)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GetByIdAndParse)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
