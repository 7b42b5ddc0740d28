#pragma once
// Sends one file to an upload slot as a multipart form.
//
// The form holds the slot's fields in their order (each value as text: a
// string unchanged, a number in decimal) and then the part "file" with the
// file's base name and application/octet-stream. The body is streamed from
// disk with an exact Content-Length, never chunked. The request, the file
// reads and the multipart framing run on the FileTransferService's transfer
// thread; the progress callback and the task's completion come back on the
// calling thread.
//
// Only 204 counts as success. A connection not made within the connection
// time-out fails, and so does an exchange in which no byte moves (none
// accepted by the connection, none of the answer received) for the stall
// time-out; there is no limit on the whole transfer. Nothing is retried.
// Texts never carry the URL's query (it is the slot's credential).

#include <QByteArray>
#include <QCoroTask>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace qh::sync {

class FileTransferService;

// The "upload_params" of an upload slot.
struct UploadParams {
    std::string url;
    std::string fields; // JSON text of an object: the form fields in order
};

struct UploadResponse {
    int statusCode = 0;
    QByteArray body;
};

// An upload that failed: refused, broken off, timed out, or a file that
// cannot be read. The message is the text shown to the user.
struct UploadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The fields text is no JSON object; nothing was sent.
struct UploadFieldsError : UploadError {
    using UploadError::UploadError;
};

// The storage answered with a status other than 204; the answer's body is kept
// for the caller's log line.
struct UploadStatusError : UploadError {
    UploadStatusError(int status, QByteArray answer)
        : UploadError("Upload failed with status code: " + std::to_string(status)), statusCode(status),
          body(std::move(answer))
    {}
    int statusCode;
    QByteArray body;
};

// No connection within the connection time-out: no byte of the body left.
struct UploadNotConnected : UploadError {
    using UploadError::UploadError;
};

// The upload was aborted through its UploadAbort.
struct UploadAborted : UploadError {
    UploadAborted() : UploadError("The upload was cancelled") {}
};

// Lets the owner of an upload stop it from its own thread. Aborting before
// the upload started keeps it from sending anything; aborting afterwards
// closes the connection. Either way the upload fails with UploadAborted and
// reports no further progress.
class UploadAbort {
public:
    // Safe from any thread, and more than once.
    void abort();
    bool aborted() const { return m_aborted.load(); }

    // Used by uploadFile: what abort() runs while the upload is under way.
    void attach(std::function<void()> onAbort);
    void detach();

private:
    std::atomic<bool> m_aborted{false};
    std::mutex m_mutex;
    std::function<void()> m_onAbort;
};

struct UploadOptions {
    std::chrono::milliseconds connectTimeout{10000};
    std::chrono::milliseconds stallTimeout{60000};
};

// progress(bytes of the body handed to the connection / body length) is
// called after every chunk, never awaited, the last call being 1.0 once the
// whole body has been handed over. Throws UploadFieldsError before anything
// is sent; UploadError ("Upload failed with status code: <code>" for an answer
// other than 204, as UploadStatusError; UploadNotConnected when the connection
// never opened) or UploadAborted afterwards. A connection that breaks fails the
// upload: the body is never sent a second time.
QCoro::Task<UploadResponse> uploadFile(FileTransferService& service, UploadParams params, std::filesystem::path file,
                                       std::function<void(double)> progress,
                                       std::shared_ptr<UploadAbort> abort = nullptr, UploadOptions options = {});

} // namespace qh::sync
