#pragma once
// Where a finished version download reports to: the version's state holder,
// which rebuilds and extracts the scene. Tests put their own sink in place.

#include "core/provider.h"

#include <QCoroTask>

#include <cstdint>

namespace qh::sync {

class DownloadCompletionSink {
public:
    virtual ~DownloadCompletionSink() = default;
    // Every file of the version is in the store. A failure leaves the
    // download's state as it was before its last file completed.
    virtual QCoro::Task<void> onDownloaded(std::int64_t versionId) = 0;
};

// By default the version state holder of the same id (its onDownloaded).
extern const core::Provider<DownloadCompletionSink> downloadCompletionSinkProvider;

} // namespace qh::sync
