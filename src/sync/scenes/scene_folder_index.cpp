/*
 * Walks the scene location for manifests and answers look-ups by uid from two maps that serve as
 * hints, not as truth: a remembered folder is answered only after its manifest, read again on a
 * worker, still names the uid. A look-up first aligns the maps with the location asked for, tries
 * the remembered folder, drops a stale entry, then scans and learns. Work on the worker holds
 * copies and touches no member. After an await the maps are used only once the index proved alive
 * and resetFor ran again, because another look-up may have switched the location meanwhile.
 */
#include "sync/scenes/scene_folder_index.h"

#include "core/errors.h"
#include "core/files/content_names.h"
#include "core/files/file_system_error.h"
#include "core/files/path_text.h"
#include "core/files/run_on_worker.h"
#include "core/files/shared_input_file.h"
#include "core/json.h"
#include "core/logger.h"
#include "core/settings/scene_location_state.h"
#include "core/yaml_map_converter.h"
#include "sync/downloads/file_moves.h"

#include <chrono>
#include <sstream>
#include <system_error>
#include <vector>

QH_LOGGER("DepHelpers");

namespace qh::sync {

namespace fs = std::filesystem;

namespace {

// Whole milliseconds, cut off rather than rounded: 1.9 ms gives 1. The steady clock keeps a change
// of the system time out of the result.
std::int64_t msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// The manifest of a folder remembered earlier. A missing manifest is no
// warning: the folder may simply be gone, which is a plain miss.
std::optional<model::SceneFile> manifestIn(const fs::path& folder)
{
    // With the error code a missing or unreachable path answers false here instead of throwing.
    std::error_code ec;
    if (!fs::is_regular_file(core::sceneManifestLocator(folder), ec)) {
        return std::nullopt;
    }
    return SceneFolderIndex::readManifest(core::sceneManifestLocator(folder));
}

} // namespace

// Failures to open, to parse and to convert all end in the one catch below, so a single bad
// manifest costs a warning and cannot end the scan that reads it.
std::optional<model::SceneFile> SceneFolderIndex::readManifest(const fs::path& manifestFile)
{
    try {
        core::SharedInputFile in(manifestFile);
        if (!in) {
            throw core::FileSystemError("cannot read " + core::toUtf8(manifestFile) + ": " + in.error().message());
        }
        std::ostringstream text;
        text << in.rdbuf();
        const core::Json map = core::YamlMapConverter::parseMap(text.str());
        return model::SceneFile::fromJson(map);
    } catch (const std::exception& e) {
        logger.warning("error parsing " + core::toUtf8(manifestFile) + " \n" + e.what());
        return std::nullopt;
    }
}

// Keeps its own stack of open directory iterators, the deepest folder last. Each round takes one
// entry from the last iterator; a sub-folder is pushed and so read to its end before its parent
// goes on.
SceneFolderIndex::Scan SceneFolderIndex::scan(const fs::path& location, const FolderVisit& entering)
{
    Scan result;
    std::error_code ec;
    const auto options = fs::directory_options::skip_permission_denied;
    fs::directory_iterator top(location, options, ec);
    if (ec) {
        throw core::SceneLocationUnavailable("cannot list the scene location " + core::toUtf8(location) + ": "
                                             + ec.message());
    }
    // Depth first in listing order, as a recursive listing goes, but a
    // sub-folder that cannot be listed (removed meanwhile, unreadable, a
    // loop) is left out on its own: a recursive iterator ends at the first
    // such error and would hide every folder after it.
    std::vector<fs::directory_iterator> open;
    open.push_back(std::move(top));
    while (!open.empty()) {
        fs::directory_iterator& it = open.back();
        // A default-constructed iterator is the end: this folder is done, and the next round
        // continues in its parent.
        if (it == fs::directory_iterator()) {
            open.pop_back();
            continue;
        }
        // Copied, because advancing the iterator invalidates what it refers to. The advance comes
        // before any descent, so that the parent resumes at the next sibling and not at this
        // folder again.
        const fs::directory_entry entry = *it;
        it.increment(ec);
        if (ec) {
            // The rest of this folder cannot be read; its parent goes on.
            ec.clear();
            // The next round pops this folder. The entry copied above is still handled in this
            // one.
            it = fs::directory_iterator();
        }
        // Looks at a link itself, not at its target, so a link to a folder is not entered and one
        // pointing back up the tree cannot make the walk endless. A link named scene.yaml that
        // leads to a regular file still counts, since is_regular_file below follows it.
        const fs::file_status status = entry.symlink_status(ec);
        if (ec) {
            ec.clear();
            continue;
        }
        if (fs::is_directory(status)) {
            // A scene folder still being unpacked counts once it has its name.
            if (isTemporarySibling(entry.path().filename())) {
                continue;
            }
            if (entering) {
                entering(entry.path());
            }
            // Opened after the visit, so a folder that the visit removed fails here and is passed
            // over.
            fs::directory_iterator inside(entry.path(), options, ec);
            if (ec) {
                ec.clear();
                continue;
            }
            // The push may move the stack's elements, which leaves the reference held in this
            // round dangling; it must not be used after this line.
            open.push_back(std::move(inside));
            continue;
        }
        if (entry.path().filename() != "scene.yaml" || !entry.is_regular_file(ec)) {
            continue;
        }
        // Counted before parsing: three manifest files of which one is malformed give listed 3 and
        // two entries in manifests.
        ++result.listed;
        if (auto file = readManifest(entry.path())) {
            result.manifests.push_back({entry.path().parent_path(), std::move(*file)});
        }
    }
    return result;
}

// Not a coroutine itself: the count goes up at the call, before anything is awaited, so the index
// must be alive when this is called. The task it returns no longer needs the index.
QCoro::Task<SceneFolderIndex::Scan> SceneFolderIndex::scanOnWorker(fs::path location)
{
    ++m_scans;
    return scanInBackground(std::move(location));
}

// Static and given the path by value, so a scan under way survives the index being disposed.
QCoro::Task<SceneFolderIndex::Scan> SceneFolderIndex::scanInBackground(fs::path location)
{
    auto work = [location] { return scan(location); };
    co_return co_await core::runOnWorker(std::move(work));
}

void SceneFolderIndex::dispose()
{
    m_alive.kill();
}

// Must run before each stretch of code that uses the maps, as they hold folders of one location
// only. Paths are compared as written: "/s" and "/s/" differ, which costs no more than a new scan.
void SceneFolderIndex::resetFor(const fs::path& location)
{
    if (location != m_location) {
        m_location = location;
        m_byVersion.clear();
        m_byComposable.clear();
    }
}

// try_emplace leaves an existing entry alone. If folders A and B both name version v1 and A is
// listed first, v1 leads to A; a folder remembered before the scan also stays. A stale entry must
// therefore be erased before learning, or it would outlive the scan.
void SceneFolderIndex::learn(const Scan& scan)
{
    for (const Manifest& m : scan.manifests) {
        m_byVersion.try_emplace(m.file.versionUid, m.folder);
        m_byComposable.try_emplace(m.file.composableUid, m.folder);
    }
}

// After each hop to the worker the index may have been disposed (the app
// closing): what the hop found is still answered, but nothing is learnt and a
// scan it then needs is not counted.
QCoro::Task<std::optional<fs::path>> SceneFolderIndex::findByVersionUid(fs::path location, std::string versionUid)
{
    const auto start = std::chrono::steady_clock::now();
    // Taken before the first await; later it tells whether members may still be touched.
    const core::AliveGuard life = m_alive.guard();
    resetFor(location);
    if (auto known = m_byVersion.find(versionUid); known != m_byVersion.end()) {
        // Copied, since the entry may be erased or the map cleared by another look-up during the
        // await. The iterator is not used after it for the same reason.
        const fs::path folder = known->second;
        // One hop to the worker.
        const std::optional<model::SceneFile> file = co_await core::runOnWorker(
            [folder] { return manifestIn(folder); });
        if (file && file->versionUid == versionUid) {
            logger.finest("found " + core::toUtf8(core::sceneManifestLocator(folder)) + " (known) in "
                          + std::to_string(msSince(start)) + "ms");
            co_return folder;
        }
        if (life) {
            // If the location changed meanwhile, this empties the maps and the erase finds nothing
            // to remove.
            resetFor(location);
            m_byVersion.erase(versionUid);
        }
    }
    QCoro::Task<Scan> scanning = life ? scanOnWorker(location) : scanInBackground(location);
    const Scan found = co_await std::move(scanning);
    if (life) {
        resetFor(location);
        learn(found);
    }
    std::optional<fs::path> match;
    // Searches the scan result and not the map, which may hold an older folder and is out of reach
    // once the index is disposed. The first match in listing order wins.
    for (const Manifest& m : found.manifests) {
        if (!match && m.file.versionUid == versionUid) {
            match = m.folder;
        }
    }
    if (!match) {
        logger.finest("no scene.yaml file found for " + versionUid + " in " + std::to_string(found.listed)
                      + " files in " + std::to_string(msSince(start)) + "ms");
    } else {
        logger.finest("found " + core::toUtf8(core::sceneManifestLocator(*match)) + " in "
                      + std::to_string(found.listed) + " files in " + std::to_string(msSince(start)) + "ms");
    }
    co_return match;
}

QCoro::Task<std::optional<bool>> SceneFolderIndex::checkByVersionUid(fs::path location, std::string versionUid,
                                                                     FolderCheck check)
{
    const auto start = std::chrono::steady_clock::now();
    const core::AliveGuard life = m_alive.guard();
    resetFor(location);
    if (auto known = m_byVersion.find(versionUid); known != m_byVersion.end()) {
        const fs::path folder = known->second;
        // check(folder) runs here, on the calling thread, while the closure is built; only the
        // function it returns goes to the worker. An empty result means that the remembered folder
        // no longer fits, as distinct from a check that answered false.
        auto work = [folder, versionUid, then = check(folder)]() -> std::optional<bool> {
            std::error_code ec;
            if (!fs::is_regular_file(core::sceneManifestLocator(folder), ec)) {
                return std::nullopt;
            }
            const std::optional<model::SceneFile> file = readManifest(core::sceneManifestLocator(folder));
            if (!file || file->versionUid != versionUid) {
                return std::nullopt;
            }
            return then();
        };
        const std::optional<bool> verdict = co_await core::runOnWorker(std::move(work));
        // Tests that there is a verdict, not its value: false is an answer too and is returned
        // without a scan.
        if (verdict) {
            logger.finest("found " + core::toUtf8(core::sceneManifestLocator(folder)) + " (known) in "
                          + std::to_string(msSince(start)) + "ms");
            co_return verdict;
        }
        if (life) {
            resetFor(location);
            // With the entry gone, findByVersionUid below does not read the same stale manifest a
            // second time.
            m_byVersion.erase(versionUid);
        }
    }
    std::optional<fs::path> found;
    if (life) {
        found = co_await findByVersionUid(location, versionUid);
    } else {
        // A disposed index allows no member call, so the scan and the search for the first match
        // are done here without it.
        const Scan scanned = co_await scanInBackground(location);
        for (const Manifest& m : scanned.manifests) {
            if (m.file.versionUid == versionUid) {
                found = m.folder;
                break;
            }
        }
    }
    if (!found) {
        co_return std::nullopt;
    }
    // Made on the calling side again, then run on the worker. No member is used from here on, so
    // no further alive check is needed.
    auto then = check(*found);
    const bool verdict = co_await core::runOnWorker(std::move(then));
    co_return verdict;
}

// Takes the same steps as findByVersionUid, with the map by composable uid.
QCoro::Task<std::optional<fs::path>> SceneFolderIndex::findByComposableUid(fs::path location, std::string composableUid)
{
    const auto start = std::chrono::steady_clock::now();
    const core::AliveGuard life = m_alive.guard();
    resetFor(location);
    if (auto known = m_byComposable.find(composableUid); known != m_byComposable.end()) {
        const fs::path folder = known->second;
        // One hop to the worker.
        const std::optional<model::SceneFile> file = co_await core::runOnWorker(
            [folder] { return manifestIn(folder); });
        if (file && file->composableUid == composableUid) {
            logger.finest("found " + core::toUtf8(core::sceneManifestLocator(folder)) + " (known) in "
                          + std::to_string(msSince(start)) + "ms");
            co_return folder;
        }
        if (life) {
            resetFor(location);
            m_byComposable.erase(composableUid);
        }
    }
    QCoro::Task<Scan> scanning = life ? scanOnWorker(location) : scanInBackground(location);
    const Scan found = co_await std::move(scanning);
    if (life) {
        resetFor(location);
        learn(found);
    }
    for (const Manifest& m : found.manifests) {
        if (m.file.composableUid == composableUid) {
            if (life) {
                // The first in listing order, also when an older entry was remembered for it.
                m_byComposable[composableUid] = m.folder;
            }
            logger.finest("found " + core::toUtf8(core::sceneManifestLocator(m.folder)) + " in "
                          + std::to_string(found.listed) + " files in " + std::to_string(msSince(start)) + "ms");
            co_return m.folder;
        }
    }
    logger.finest("no scene.yaml file found for null in " + std::to_string(found.listed) + " files in "
                  + std::to_string(msSince(start)) + "ms");
    co_return std::nullopt;
}

// Neither consults nor fills the maps, so it sees every folder of a version and not just the
// remembered one.
QCoro::Task<std::int64_t> SceneFolderIndex::countByVersionUid(fs::path location, std::string versionUid)
{
    const auto start = std::chrono::steady_clock::now();
    logger.info("userScenesFolder: " + core::toUtf8(location));
    // Nothing of the index is read after the scan.
    const Scan found = co_await scanOnWorker(location);
    logger.info("found " + std::to_string(found.listed) + " scene.yaml files");
    std::int64_t matches = 0;
    for (const Manifest& m : found.manifests) {
        // An empty uid counts nothing, even where a manifest's own uid is empty.
        matches += (!versionUid.empty() && m.file.versionUid == versionUid) ? 1 : 0;
    }
    logger.finer("found " + std::to_string(matches) + " scene.yaml files in " + std::to_string(found.listed)
                 + " files in " + std::to_string(msSince(start)) + "ms");
    co_return matches;
}

// Overwrites, unlike learn: the folder just written replaces an earlier one of the same version.
// The map by composable uid gets no entry here. resetFor comes first, or the next look-up at this
// location would wipe the new entry.
void SceneFolderIndex::remember(const fs::path& location, const std::string& versionUid, const fs::path& folder)
{
    resetFor(location);
    m_byVersion[versionUid] = folder;
}

const core::Provider<SceneFolderIndex> sceneFolderIndexProvider{
    "sceneFolderIndexProvider", core::Lifetime::keepAlive, [](core::Ref&) {
        return std::make_unique<SceneFolderIndex>();
    }};

} // namespace qh::sync
