// The cloud build of a new asset and of an asset's new source version: the
// version moves through its build stages on the service's timer, one stage a
// step, each pushed as a version delta, and ends ready; a new source version
// then becomes the asset's current one, pushed as a composable delta.
//
// A version whose status was changed meanwhile (a patch, a cancel) leaves
// the build where it is. POST /_test/builds pauses the steps or changes their
// length, so a test can look at a stage for as long as it needs.
#include "local_service_p.h"

namespace qh::localservice {

namespace {

const char* const kStages[] = {"QueuedForBuildingComposableBuildingStage",
                               "BuildingComposableBuildingStage",
                               "TestingComposableBuildingStage",
                               "QueuedForProxyGenerationComposableBuildingStage",
                               "GeneratingProxyComposableBuildingStage"};
constexpr int kStageCount = int(sizeof(kStages) / sizeof(kStages[0]));

Json buildingAt(int stage)
{
    return {{"stage", kStages[stage]}, {"status_type", "BuildingComposableVersionStatus"}};
}

} // namespace

void LocalService::Impl::startAssetBuild(qint64 versionId, const std::string& correlationId)
{
    assetBuilds[versionId] = {0, correlationId};
    if (!buildTimer.isActive()) {
        buildTimer.start(buildStepMs);
    }
}

void LocalService::Impl::stepAssetBuilds()
{
    if (buildsPaused) {
        return;
    }
    for (auto it = assetBuilds.begin(); it != assetBuilds.end();) {
        const qint64 versionId = it->first;
        AssetBuild& build = it->second;
        auto version = store.versions.find(versionId);
        if (version == store.versions.end() || version->second["status"] != buildingAt(build.stage)) {
            it = assetBuilds.erase(it);
            continue;
        }
        Json& v = version->second;
        const std::string t = isoNow();
        v["updated_at"] = t;
        if (build.stage + 1 < kStageCount) {
            ++build.stage;
            v["status"] = buildingAt(build.stage);
            publishVersion(versionId, build.correlationId, {{"status", v["status"]}, {"updated_at", t}});
            ++it;
            continue;
        }
        v["status"] = {{"status_type", "DefaultComposableVersionStatus"}};
        Json diff = {{"status", v["status"]}, {"updated_at", t}};
        if (v["composable_type"].contains("asset_type")) {
            Json& type = v["composable_type"]["asset_type"];
            type["blend_gen_status"] = {
                {"blend_gen_stats",
                 {{"vertices", 800}, {"faces", 760}, {"triangles", 1500}, {"objects", 1}, {"memory_in_MiB", 4.0}}},
                {"asset_performance_stats",
                 {{"ram_usage_MiB", 128.0}, {"vram_usage_MiB", 64.0}, {"total_render_time_s", 1.0}}},
                {"audio_exists", false},
                {"status_type", "ReadyBlendGenStatus"}};
            diff["composable_type"] = v["composable_type"];
        }
        publishVersion(versionId, build.correlationId, diff);
        const qint64 composableId = v["composable_id"].get<qint64>();
        if (store.composables.contains(composableId)) {
            Json& c = store.composables[composableId];
            Json composableDiff = {{"updated_at", t}};
            if (c["updating_composable_version_id"] == versionId) {
                composableDiff["previous_composable_version_id"] = c["current_composable_version_id"];
                composableDiff["current_composable_version_id"] = versionId;
                composableDiff["updating_composable_version_id"] = nullptr;
            }
            for (auto field = composableDiff.begin(); field != composableDiff.end(); ++field) {
                c[field.key()] = *field;
            }
            publishComposable(composableId, build.correlationId, composableDiff);
        }
        it = assetBuilds.erase(it);
    }
    if (assetBuilds.empty()) {
        buildTimer.stop();
    }
}

} // namespace qh::localservice
