#pragma once
// Brings one local file to the service through an upload slot: the file's
// checksum, a slot of the file's class, then the multipart form of the slot's
// fields and the file posted to the slot's URL. Every upload of an asset (its
// source, its thumbnail, a new source version, a new thumbnail) runs this one
// procedure and decides itself what each outcome means for its state.

#include "schema/schema.h"

#include <QByteArray>
#include <QCoroTask>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace qh::core {
class ProviderContainer;
}
namespace qh::sync {
class UploadAbort;
}

namespace qh::upload {

// The storage took the file (204).
struct SlotUploaded {
    std::string slotUid;
};
// The slot request failed (GraphQL errors, a transport failure or no data);
// nothing was sent. The message is the user text.
struct SlotRefused {
    std::string message;
};
// The storage answered with another status, 200 and 201 included.
struct UploadRefused {
    std::string slotUid;
    int status = 0;
    QByteArray body;
};
// Nothing reached the storage: the file could not be read, the slot's fields
// were no JSON object, or no connection opened within 10 s.
struct UploadNotStarted {
    std::string message;
};
// The transfer broke after it began (a closed connection, a socket error, a
// file that could no longer be read, a stalled exchange).
struct TransferFailed {
    std::string message;
};
// The run's abort was pulled; it reports nothing more.
struct UploadCancelled {};

using SlotUploadOutcome =
    std::variant<SlotUploaded, SlotRefused, UploadRefused, UploadNotStarted, TransferFailed, UploadCancelled>;

struct SlotUploadRequest {
    std::filesystem::path file;
    schema::GFileClass fileClass{};
    // Called once the slot exists, before the first byte is sent.
    std::function<void(const std::string& slotUid)> slotCreated;
    // Bytes handed to the connection over the body's length, after every
    // chunk; the last report is 1.0.
    std::function<void(double)> progress;
    // Lets the caller stop the run at any step; an aborted run ends as
    // UploadCancelled and calls back no more.
    std::shared_ptr<sync::UploadAbort> abort;
};

// Never throws for a failure of the upload itself: every way it can end is an
// outcome.
QCoro::Task<SlotUploadOutcome> uploadThroughSlot(core::ProviderContainer& container, SlotUploadRequest request);

// The whole answer body as UTF-8; throws core::FormatError on malformed input.
std::string readResponseAsString(const QByteArray& body);

// The text form of a failure as a thrown exception shows it: "Exception: " and
// its message.
std::string exceptionText(const std::string& message);

} // namespace qh::upload
