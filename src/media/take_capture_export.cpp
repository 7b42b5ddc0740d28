/*
 * Works out which capture files a take can offer, pairs the chosen ones with store paths and
 * export names, and copies them into a folder. exportCaptureFiles ties this together on a worker:
 * captureCopies first builds the full list from the take's options, then copyCaptureFiles goes
 * through it and gathers the count and the failed names. The offered options are checked again
 * while the list is built, so a choice the take does not offer is left out.
 */
#include "media/take_capture_export.h"

#include "core/files/file_name_sanitizer.h"
#include "core/files/folders.h"
#include "core/files/folders_provider.h"
#include "core/files/path_text.h"
#include "core/files/run_on_worker.h"
#include "core/logger.h"
#include "sync/downloads/file_moves.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <system_error>

QH_LOGGER("take_capture_export");

namespace qh::media {

namespace fs = std::filesystem;
using namespace model;
using Option = ExportCaptureDataOptions;

namespace {

// Sets the order of copies and failed names, whatever order the chosen set has. An option absent
// from this list would never be exported.
constexpr Option kOrder[] = {
    Option::backplate, Option::backplateAudio, Option::depth, Option::humanDepth, Option::humanMatte, Option::frameData};

std::optional<std::string> sourceOf(const Take& take, Option option, std::string_view store)
{
    switch (option) {
    case Option::backplate:
        return take.getBackplatePath(store);
    case Option::backplateAudio:
        return take.getBackplateAudioPath(store);
    case Option::depth:
        return take.getDepthPath(store);
    case Option::humanDepth:
        return take.getHumanDepthPath(store);
    case Option::humanMatte:
        return take.getHumanMattePath(store);
    case Option::frameData:
        return take.getFrameData(store);
    }
    return std::nullopt;
}

// Gives the store's path as UTF-8 text with a slash at its end: "/data/deps" becomes
// "/data/deps/", and a path that already ends in one is unchanged.
std::string storeText(const fs::path& store)
{
    std::string text = core::toUtf8(store);
    if (text.empty() || text.back() != '/') {
        text += '/';
    }
    return text;
}

// Blocking: copies each file into `folder`, replacing a file of that name.
CaptureExportResult copyCaptureFiles(const std::vector<CaptureCopy>& copies, const fs::path& folder)
{
    CaptureExportResult result;
    for (const CaptureCopy& copy : copies) {
        try {
            // A directory is refused like a missing file, and with the error code a failed lookup
            // also gives false, so these cases share the one message below.
            std::error_code ec;
            if (!fs::is_regular_file(copy.source, ec)) {
                throw std::runtime_error("not in the dependency store");
            }
            sync::copyFileInto(copy.source, folder / core::pathFromUtf8(copy.name));
            // Counted only once the copy has returned. With three copies and the second one
            // missing, written ends at 2 and failed holds one name.
            ++result.written;
        } catch (const std::exception& e) {
            logger.warning("export of " + copy.name + " failed: " + e.what());
            result.failed.push_back(copy.name);
        }
    }
    return result;
}

} // namespace

// Each suffix is distinct, which keeps the files of one export apart. The leading dash is relied
// on: captureCopies cuts off the first character for its log text, so an empty suffix there would
// throw.
std::string captureOptionSuffix(Option option)
{
    switch (option) {
    case Option::backplate:
        return "-backplate";
    case Option::backplateAudio:
        return "-backplate_audio";
    case Option::depth:
        return "-depth";
    case Option::humanDepth:
        return "-human_depth";
    case Option::humanMatte:
        return "-human_matte";
    case Option::frameData:
        return "-frame_data";
    }
    return {};
}

std::vector<Option> offeredCaptureOptions(const Take& take)
{
    std::vector<Option> offered;
    const auto* still = take.takeType.still();
    const auto* video = take.takeType.video();
    if (!still && !video) {
        return offered; // its capture files have no defined paths
    }
    // Backplate and frame data are offered for every still or video take without looking for a
    // URL; the options between them depend on what the take holds.
    offered.push_back(Option::backplate);
    if (video && video->videoArAudioDownloadUrl) {
        offered.push_back(Option::backplateAudio);
    }
    // Only the URL of the take's own kind counts, as at most the matching pointer leads to one.
    if ((video && video->videoArDepthDownloadUrl) || (still && still->stillArDepthDownloadUrl)) {
        offered.push_back(Option::depth);
    }
    if ((video && video->videoArHumanDepthDownloadUrl) || (still && still->stillArHumanDepthDownloadUrl)) {
        offered.push_back(Option::humanDepth);
    }
    if (take.humanMatteArtifact() != nullptr) {
        offered.push_back(Option::humanMatte);
    }
    offered.push_back(Option::frameData);
    return offered;
}

// Only blanks in the take's name are replaced; the scene's name is used as it is. Scene "Loft"
// with take name "Take 3" gives "Loft_Take-3", and without a scene "_Take-3".
std::string exportTakePrefix(const std::optional<std::string>& sceneName, const Take& take)
{
    std::string name = take.takeName();
    std::replace(name.begin(), name.end(), ' ', '-');
    return sceneName.value_or(std::string()) + "_" + name;
}

std::vector<CaptureCopy> captureCopies(const Take& take, const fs::path& store, const std::set<Option>& chosen,
                                       const std::string& prefix)
{
    std::vector<CaptureCopy> copies;
    const std::vector<Option> offered = offeredCaptureOptions(take);
    const std::string storeFolder = storeText(store);
    // The suffix and the extension are ours and stay whole, so a long prefix
    // never makes two copies one name.
    core::UniqueFileNames names;
    for (const Option option : kOrder) {
        // An option must be both chosen and offered.
        if (!chosen.contains(option) || std::find(offered.begin(), offered.end(), option) == offered.end()) {
            continue;
        }
        const std::optional<std::string> source = sourceOf(take, option, storeFolder);
        if (!source) {
            logger.fine("no path for " + captureOptionSuffix(option).substr(1) + " of t-" + take.uid + ", skipped");
            continue;
        }
        const fs::path path = core::pathFromUtf8(*source);
        // The extension comes from the store file, dot included, so a depth file ending in ".mov"
        // gets the tail "-depth.mov"; a file without one gets the suffix alone.
        const std::string tail = captureOptionSuffix(option) + core::toUtf8(path.extension());
        copies.push_back(CaptureCopy{option, path, names.add(prefix, tail, "t-" + take.uid)});
    }
    return copies;
}

QCoro::Task<CaptureExportResult> exportCaptureFiles(core::ProviderContainer& container, Take take,
                                                    std::set<Option> chosen, std::string prefix, fs::path folder)
{
    // The store's folder is made at its first use: that, too, is the worker's.
    std::shared_ptr<const core::Folders> folders = container.read(core::foldersProvider);
    // The work owns all it needs: this function is no coroutine, so its parameters end when it
    // returns, possibly before the worker is done. The shared pointer keeps the folders alive, and
    // the container is not touched on the worker.
    auto work = [folders = std::move(folders),
                 take = std::move(take),
                 chosen = std::move(chosen),
                 prefix = std::move(prefix),
                 folder = std::move(folder)] {
        // The list is finished before the first copy starts, so an exception while building it
        // leaves the folder untouched.
        return copyCaptureFiles(captureCopies(take, folders->depsPath(), chosen, prefix), folder);
    };
    return core::runOnWorker(std::move(work));
}

} // namespace qh::media
