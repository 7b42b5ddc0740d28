#pragma once
// Where a finished version download reports to: the version's state holder,
// which rebuilds and extracts the scene. The download engine stands apart
// from the holder; the app wires the two through this provider.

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

// By default it only logs; the version holder's wiring overrides it.
extern const core::Provider<DownloadCompletionSink> downloadCompletionSinkProvider;

} // namespace qh::sync
