/*
 * Keeps preferences in memory as a JSON object and mirrors each change to a file. Opening reads
 * the file once, after which getters use the memory copy alone. A setter changes that copy on the
 * calling thread, serialises the whole object and queues the text for a one-thread pool, which
 * writes it. The memory copy has no lock, so reads and changes must not overlap across threads;
 * the queued work touches only its own snapshot and a shared atomic counter.
 */
#include "core/settings/json_file_preferences.h"

#include "core/files/durable_files.h"
#include "core/files/folders.h"
#include "core/files/path_text.h"
#include "core/files/run_on_worker.h"
#include "core/json.h"
#include "core/logger.h"

#include <QFile>
#include <QSaveFile>
#include <QThreadPool>

#include <atomic>
#include <system_error>

QH_LOGGER("json_file_preferences");

namespace qh::core {

namespace fs = std::filesystem;

namespace {

// Writes text as the whole new content of file, atomically.
void writeWhole(const fs::path& file, const QByteArray& text)
{
    // The error is not checked here: if the folder is still missing, opening the file below fails
    // and is logged.
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    QSaveFile out(toQString(file));
    // Returning before the commit discards the temporary file, so a failed or short write leaves
    // the old preferences in place.
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size()) {
        logger.warning(QStringLiteral("cannot write the preferences file ") + out.fileName() + QStringLiteral(": ") + out.errorString());
        return;
    }
    if (const std::string error = commitDurably(out); !error.empty()) {
        logger.warning(QStringLiteral("cannot write the preferences file ") + out.fileName() + QStringLiteral(": ")
                       + QString::fromStdString(error));
    }
}

void keepCorruptCopy(const fs::path& file)
{
    fs::path copy = file;
    copy += ".corrupt";
    std::error_code ec;
    // A copy from an earlier run is overwritten, so only the latest unreadable file is kept. With
    // the error code overload a failure is logged instead of thrown, and opening can go on.
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        logger.warning("cannot keep a copy of the unreadable preferences file: " + ec.message());
    }
}

} // namespace

struct JsonFilePreferences::Impl {
    fs::path file;
    Json values = Json::object();
    QThreadPool writer;
    // Each write is a full snapshot; one that a newer snapshot has already
    // overtaken in the queue has nothing left to add and is skipped.
    std::shared_ptr<std::atomic<std::uint64_t>> latest = std::make_shared<std::atomic<std::uint64_t>>(0);

    // One thread keeps the writes in sequence. With two, an older snapshot could pass its check,
    // stall and then replace the file of a newer one.
    Impl() { writer.setMaxThreadCount(1); }

    void save()
    {
        // Serialising here, on the caller's thread, means the worker never reads values while a
        // setter changes it. Invalid UTF-8 becomes replacement characters, where the default
        // handler would throw.
        const QByteArray text = QByteArray::fromStdString(values.dump(2, ' ', false, Json::error_handler_t::replace));
        const std::uint64_t seq = ++*latest;
        auto latestSeq = latest;
        fs::path target = file;
        writer.start([latestSeq, seq, target, text] {
            // If changes 2 and 3 arrive while 1 is being written, task 2 finds the counter at 3
            // and skips, and task 3 writes the text that holds both.
            if (latestSeq->load() == seq) {
                writeWhole(target, text);
            }
        });
    }
};

JsonFilePreferences::JsonFilePreferences(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}

JsonFilePreferences::~JsonFilePreferences()
{
    // Waits while the members are still alive, so a change made just before destruction reaches
    // its write attempt.
    waitForWrites();
}

std::shared_ptr<JsonFilePreferences> JsonFilePreferences::open(const fs::path& file)
{
    auto impl = std::make_unique<Impl>();
    impl->file = file;
    QFile in(toQString(file));
    if (in.exists()) {
        if (!in.open(QIODevice::ReadOnly)) {
            // Starting empty would overwrite settings that are only locked or
            // unreadable for the moment; nothing here can tell which. Keep a
            // copy if we can and go on with defaults rather than not start.
            logger.warning(QStringLiteral("cannot read the preferences file ") + in.fileName() + QStringLiteral(": ") +
                           in.errorString());
            keepCorruptCopy(file);
        } else {
            const QByteArray bytes = in.readAll();
            // With exceptions off, broken text gives a discarded value, which is not an object. An
            // empty file and a valid document with an array at its root therefore take the same
            // path as damaged text.
            Json parsed = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
            if (parsed.is_object()) {
                impl->values = std::move(parsed);
            } else {
                logger.warning(QStringLiteral("the preferences file is not a JSON object; starting from defaults, "
                                              "a copy is kept as ") +
                               in.fileName() + QStringLiteral(".corrupt"));
                keepCorruptCopy(file);
            }
        }
    }
    // The constructor is private, which std::make_shared cannot call, hence the plain new.
    return std::shared_ptr<JsonFilePreferences>(new JsonFilePreferences(std::move(impl)));
}

// The path is taken by value and moved into the work, so the caller's path may go away while the
// task is suspended.
QCoro::Task<std::shared_ptr<JsonFilePreferences>> JsonFilePreferences::openAsync(fs::path file)
{
    auto work = [file = std::move(file)] { return open(file); };
    co_return co_await runOnWorker(std::move(work));
}

fs::path JsonFilePreferences::defaultFile(const Folders& folders)
{
    return folders.configPath() / "preferences.json";
}

std::optional<std::string> JsonFilePreferences::getString(std::string_view key) const
{
    const auto it = d->values.find(std::string(key));
    if (it == d->values.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

std::optional<std::int64_t> JsonFilePreferences::getInt(std::string_view key) const
{
    const auto it = d->values.find(std::string(key));
    // A number stored with a fraction, even 3.0, is not an integer here and counts as absent.
    if (it == d->values.end() || !it->is_number_integer()) {
        return std::nullopt;
    }
    return it->get<std::int64_t>();
}

void JsonFilePreferences::setString(std::string_view key, std::string value)
{
    d->values[std::string(key)] = std::move(value);
    d->save();
}

void JsonFilePreferences::setInt(std::string_view key, std::int64_t value)
{
    d->values[std::string(key)] = value;
    d->save();
}

void JsonFilePreferences::remove(std::string_view key)
{
    // Removing an unknown key changes nothing, so no write is queued for it.
    if (d->values.erase(std::string(key)) > 0) {
        d->save();
    }
}

void JsonFilePreferences::waitForWrites()
{
    d->writer.waitForDone();
}

const fs::path& JsonFilePreferences::file() const
{
    return d->file;
}

} // namespace qh::core
