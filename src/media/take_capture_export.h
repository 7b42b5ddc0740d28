#pragma once
// Exports a take's capture files: copies them from the dependency store into
// a folder the user chose, named after the scene and the take.
//
// Every name goes through the file-name sanitiser and stays inside the
// folder; a same-named file there is replaced through a temporary sibling,
// so a file under an export name is never half-written. The export runs on
// a worker and is awaited. A copy that fails (the take was never downloaded,
// a disk error) is named in the result and the others go on. A placeholder
// or unknown take offers no option, and a chosen file without a path in the
// store is skipped.

#include "core/provider.h"
#include "model/take.h"

#include <QCoroTask>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qh::media {

enum class ExportCaptureDataOptions { backplate, backplateAudio, depth, humanDepth, humanMatte, frameData };

std::string captureOptionSuffix(ExportCaptureDataOptions option); // "-backplate" ...

// The options a take offers, in display order.
std::vector<ExportCaptureDataOptions> offeredCaptureOptions(const model::Take& take);

// "<scene>_<take name with blanks as ->", the scene's name empty without one.
std::string exportTakePrefix(const std::optional<std::string>& sceneName, const model::Take& take);

// One file an export writes.
struct CaptureCopy {
    ExportCaptureDataOptions option;
    std::filesystem::path source;
    std::string name; // one sanitised path component
};

// The copies of the chosen options that are offered and have a path in the
// store, in display order. Throws when the take's checksums cannot name a
// store file.
std::vector<CaptureCopy> captureCopies(const model::Take& take, const std::filesystem::path& store,
                                       const std::set<ExportCaptureDataOptions>& chosen, const std::string& prefix);

struct CaptureExportResult {
    int written = 0;
    std::vector<std::string> failed; // the names not written, in display order
};

// Copies the chosen files of `take` from the container's dependency store
// into `folder`, all on a worker. Throws, having copied nothing, when the
// store cannot be named or the take's checksums cannot name its files.
QCoro::Task<CaptureExportResult> exportCaptureFiles(core::ProviderContainer& container, model::Take take,
                                                    std::set<ExportCaptureDataOptions> chosen, std::string prefix,
                                                    std::filesystem::path folder);

} // namespace qh::media
