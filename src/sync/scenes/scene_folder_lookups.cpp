/*
 * Holds the state of three look-ups about scene folders and publishes each outcome through
 * setState. Two of the holders listen to the version's state and start over on every change; each
 * start takes the next number from m_asked, and a look-up whose number is no longer the latest
 * drops its answer. The third counts once, on construction. Each coroutine takes a guard before
 * its first await and checks it after resuming, also in the catch block, because the holder may be
 * gone by then.
 */
#include "sync/scenes/scene_folder_lookups.h"

#include "core/files/content_names.h"
#include "core/logger.h"
#include "core/spawn.h"
#include "sync/downloads/dep_helpers.h"
#include "sync/holders/composable_version_state_controller.h"
#include "sync/scenes/scene_folder_index.h"

QH_LOGGER("scene_folder_lookups");

namespace qh::sync {

namespace fs = std::filesystem;

// --- BlendFileExists

BlendFileExists::BlendFileExists(core::ProviderContainer& container, std::string composableUid, std::int64_t versionId)
    : StateHolder(BlendFileLookup{}), m_container(container), m_composableUid(std::move(composableUid))
{
    // Assigned before the first look-up, which reads the version's uid through it.
    m_version = container.listen(
        composableVersionStateControllerProvider, versionId, [this](const ComposableVersionState&) { lookUpAgain(); });
    lookUpAgain();
}

BlendFileExists::~BlendFileExists() = default;

// Marks the state as loading but keeps the previous answer in it until the new one arrives. A
// state already loading is not set again.
void BlendFileExists::lookUpAgain()
{
    std::optional<std::string> versionUid;
    // Without data the uid stays empty and the look-up goes by the composable alone.
    if (const auto* data = m_version->state().data()) {
        versionUid = data->uid;
    }
    if (!state().loading) {
        BlendFileLookup next = state();
        next.loading = true;
        setState(std::move(next));
    }
    // The number is raised at the call. If changes start look-ups 1 and 2 and 1 finishes last, it
    // finds m_asked at 2 and publishes nothing.
    core::spawn(lookUp(++m_asked, std::move(versionUid)), "scene file look-up", logger);
}

QCoro::Task<void> BlendFileExists::lookUp(std::uint64_t asked, std::optional<std::string> versionUid)
{
    const auto alive = guard();
    core::ProviderContainer& container = m_container;
    // Copied into the coroutine, so the steps after an await do not depend on the member.
    const std::string composableUid = m_composableUid;
    BlendFileLookup answer;
    answer.loading = false;
    try {
        // The folder of the version on screen first: with two folders of one
        // scene, "Open" opens the version the user is looking at.
        std::optional<fs::path> folder;
        if (versionUid) {
            const auto location = DepHelpers::sceneLocation(container);
            folder = co_await container.read(sceneFolderIndexProvider)->findByVersionUid(location, *versionUid);
            if (!alive) {
                co_return;
            }
        }
        // Reached without a version uid, but also when no folder names that version; any folder of
        // the composable then serves.
        if (!folder) {
            folder = co_await DepHelpers::getBlendSceneFolderByComposableUid(composableUid, container);
            if (!alive) {
                co_return;
            }
        }
        if (folder) {
            const fs::path file = core::sceneBlendLocator(*folder);
            std::error_code ec;
            // A folder may have its manifest but no scene file: exists is then false while the
            // path is still given. The error code turns a failing check into false instead of an
            // exception.
            answer.exists = fs::is_regular_file(file, ec);
            answer.file = file;
        }
    } catch (const std::exception& e) {
        if (!alive) {
            co_return;
        }
        // Falls through to the publishing below, so a failure also ends the loading state.
        logger.warning("scene file look-up of " + composableUid + " failed: " + e.what());
    }
    // A newer look-up is under way or done, and its answer is the one that counts.
    if (asked != m_asked) {
        co_return;
    }
    setState(std::move(answer));
}

const core::FamilyProvider<BlendFileExists, std::pair<std::string, std::int64_t>> blendFileExistsProvider{
    "blendFileExistsProvider", [](core::Ref& ref, const std::pair<std::string, std::int64_t>& key) {
        return std::make_unique<BlendFileExists>(ref.container(), key.first, key.second);
    }};

// --- BlendFolderExists

BlendFolderExists::BlendFolderExists(core::ProviderContainer& container, std::string composableUid,
                                     std::int64_t versionId)
    : StateHolder(BlendFolderLookup{}), m_container(container), m_composableUid(std::move(composableUid))
{
    m_version = container.listen(
        composableVersionStateControllerProvider, versionId, [this](const ComposableVersionState&) { lookUpAgain(); });
    lookUpAgain();
}

BlendFolderExists::~BlendFolderExists() = default;

// The version's state serves only as a trigger here: its uid is not read, and the search goes by
// the composable.
void BlendFolderExists::lookUpAgain()
{
    if (!state().loading) {
        BlendFolderLookup next = state();
        next.loading = true;
        setState(std::move(next));
    }
    core::spawn(lookUp(++m_asked), "scene folder look-up", logger);
}

QCoro::Task<void> BlendFolderExists::lookUp(std::uint64_t asked)
{
    const auto alive = guard();
    const std::string composableUid = m_composableUid;
    BlendFolderLookup answer;
    answer.loading = false;
    try {
        const std::optional<fs::path> folder = co_await DepHelpers::getBlendSceneFolderByComposableUid(composableUid,
                                                                                                       m_container);
        if (!alive) {
            co_return;
        }
        // The index has just read the folder's manifest, so a found folder exists.
        answer.exists = folder.has_value();
        answer.folder = folder;
    } catch (const std::exception& e) {
        if (!alive) {
            co_return;
        }
        logger.warning("scene folder look-up of " + composableUid + " failed: " + e.what());
        // Set apart from a look-up that ended well but found no folder. The answer is still
        // published, with loading off.
        answer.failed = true;
    }
    if (asked != m_asked) {
        co_return;
    }
    setState(std::move(answer));
}

const core::FamilyProvider<BlendFolderExists, std::pair<std::string, std::int64_t>> blendFolderExistsProvider{
    "blendFolderExistsProvider", [](core::Ref& ref, const std::pair<std::string, std::int64_t>& key) {
        return std::make_unique<BlendFolderExists>(ref.container(), key.first, key.second);
    }};

// --- SceneFolderMatchCount

SceneFolderMatchCount::SceneFolderMatchCount(core::ProviderContainer& container, std::string versionUid)
    : StateHolder(std::nullopt)
{
    // Started once and not repeated when folders change. The state is empty until the count
    // arrives.
    core::spawn(count(container, std::move(versionUid)), "scene folder match count", logger);
}

// The uid is taken by value, so it is still there for the warning after the await.
QCoro::Task<void> SceneFolderMatchCount::count(core::ProviderContainer& container, std::string versionUid)
{
    const auto alive = guard();
    try {
        const std::int64_t n = co_await DepHelpers::getBlendSceneFolderMatchCountByVersionUid(container, versionUid);
        if (!alive) {
            co_return;
        }
        setState(n);
    } catch (const std::exception& e) {
        if (!alive) {
            co_return;
        }
        // The state stays empty, so a failed count is not mistaken for a count of 0.
        logger.warning("scene folder count of " + versionUid + " failed: " + e.what());
    }
}

const core::FamilyProvider<SceneFolderMatchCount, std::string> sceneFolderMatchCountProvider{
    "_matchCountProvider", [](core::Ref& ref, const std::string& uid) {
        return std::make_unique<SceneFolderMatchCount>(ref.container(), uid);
    }};

} // namespace qh::sync
