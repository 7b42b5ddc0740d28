/*
 * Turns an export state into text. typeName picks the case's name from the variant's index, and
 * toString puts that name before the fields the case carries, using the two local helpers for the
 * fraction and the lists. The header's hash is taken from this text, so a change to the wording
 * changes the hash as well.
 */
#include "media/batch_export_state.h"

#include <sstream>

namespace qh::media {

namespace {

// Stream output keeps six significant digits and drops trailing zeros: 0.5 gives "0.5", 1.0 gives
// "1" and a third gives "0.333333".
std::string number(double v)
{
    std::ostringstream out;
    out << v;
    return out.str();
}

template <class T>
std::string listText(const std::vector<T>& items)
{
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The separator goes before each item but the first, so an empty list gives "[]".
        out += (i ? ", " : "") + items[i].toString();
    }
    return out + "]";
}

} // namespace

std::string RenderArtifactBatchExportFetchFailure::toString() const
{
    return "RenderArtifactBatchExportFetchFailure.request(message: " + message + ")";
}

std::string RenderArtifactBatchExportState::typeName() const
{
    // The order must follow the alternatives of Variant, since the index selects the name:
    // BatchExportFetchDone is alternative 3 and gives "fetchDone".
    static constexpr const char* kNames[] = {"uninitialized",
                                             "fetchingArtifacts",
                                             "fetchFailed",
                                             "fetchDone",
                                             "downloading",
                                             "downloadDone",
                                             "downloadFailed"};
    return kNames[m_value.index()];
}

std::string RenderArtifactBatchExportState::toString() const
{
    const std::string head = "RenderArtifactBatchExportState." + typeName() + "(";
    if (const auto* f = as<BatchExportFetchFailed>()) {
        return head + "error: " + f->error.toString() + ")";
    }
    if (const auto* d = as<BatchExportFetchDone>()) {
        return head + "renderArtifacts: " + listText(d->renderArtifacts) + ")";
    }
    if (const auto* d = as<BatchExportDownloading>()) {
        // The handles are running transfers; their number is what tells them apart.
        return head + "renderArtifacts: " + listText(d->renderArtifacts) + ", progress: " + number(d->progress)
               + ", downloadingFiles: " + listText(d->downloadingFiles)
               + ", downloadControllers: " + std::to_string(d->downloadControllers.size()) + " transfers)";
    }
    if (const auto* d = as<BatchExportDownloadDone>()) {
        return head + "renderArtifacts: " + listText(d->renderArtifacts) + ")";
    }
    if (const auto* d = as<BatchExportDownloadFailed>()) {
        return head + "renderArtifacts: " + listText(d->renderArtifacts)
               + ", downloadFailure: " + d->downloadFailure.toString() + ")";
    }
    // Only the two cases without fields get here, for example
    // "RenderArtifactBatchExportState.uninitialized()".
    return head + ")";
}

} // namespace qh::media
