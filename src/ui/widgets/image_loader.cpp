/*
 * Loads an image from the first place that has it: memory, then the disk file, then the network.
 * Fetched bytes go to disk as they came, and decoded images go into a least-recently-used list
 * with a byte budget. File access and decoding run on a worker, while the list, its index and the
 * table of running fetches are handled outside the worker jobs. The loader may be destroyed during
 * an await, so a guard taken beforehand is asked before members are touched again.
 */
#include "ui/widgets/image_loader.h"

#include "core/cache_keys.h"
#include "core/files/file_system_error.h"
#include "core/files/folders.h"
#include "core/files/folders_provider.h"
#include "core/files/path_text.h"
#include "core/files/run_on_worker.h"
#include "core/logger.h"
#include "core/url_redaction.h"

#include <QBuffer>
#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QFile>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>

#include <cmath>
#include <memory>

QH_LOGGER("image_loader");

namespace qh::ui {

namespace {

QSize coverSize(QSize original, QSize limit)
{
    if (!limit.isValid() || limit.isEmpty() || original.isEmpty()) {
        return original;
    }
    // A side at 2^20 or more is free (a view that limits one side only):
    // only the limited side may set the scale, or the free one would always
    // win the cover rule and the image would never be made smaller.
    constexpr int kFree = 1 << 20;
    const double byWidth = double(limit.width()) / original.width();
    const double byHeight = double(limit.height()) / original.height();
    // The larger scale makes the image cover the limit without losing its shape: 400 x 200 for a
    // limit of 40 x 40 gives scales 0.1 and 0.2, so the result is 80 x 40.
    double scale = std::max(byWidth, byHeight);
    if (limit.width() >= kFree && limit.height() < kFree) {
        scale = byHeight;
    } else if (limit.height() >= kFree && limit.width() < kFree) {
        scale = byWidth;
    }
    // Small images are not enlarged. The lower bound of 1 saves very flat ones: 3000 x 10 limited
    // to a width of 100 would otherwise round to a height of 0.
    scale = std::min(1.0, scale);
    return QSize(std::max(1, int(std::lround(original.width() * scale))),
                 std::max(1, int(std::lround(original.height() * scale))));
}

QImage decodeFrom(QImageReader& reader, QSize limit)
{
    reader.setAutoTransform(true);
    const QSize original = reader.size();
    // A format that cannot tell its size before decoding is read at full size.
    if (original.isValid() && limit.isValid()) {
        const QSize target = coverSize(original, limit);
        if (target != original) {
            // Has to be set before read(), so that the reader delivers the smaller image directly.
            reader.setScaledSize(target);
        }
    }
    return reader.read();
}

std::string logUrl(const QString& url)
{
    return core::redactUrlQuery(url.toStdString());
}

} // namespace

// Gives a null image when the bytes do not decode; load() relies on that.
QImage decodeImage(const QByteArray& bytes, QSize limit)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return decodeFrom(reader, limit);
}

QImage decodeImageFile(const QString& path, QSize limit)
{
    QImageReader reader(path);
    return decodeFrom(reader, limit);
}

// One fetch that several loads of a key wait for.
class ImageFetch : public QObject {
    Q_OBJECT
public:
    // Set before finished() is emitted, so a caller can tell that the signal has already passed
    // and must not be waited for.
    bool done = false;
    QByteArray bytes;
    // Empty means that the fetch succeeded.
    QString error;
Q_SIGNALS:
    void finished();
};

ImageLoader::ImageLoader(std::optional<std::filesystem::path> diskFolder, std::shared_ptr<const core::Folders> folders,
                         std::size_t memoryBudgetBytes)
    : m_diskFolder(std::move(diskFolder)), m_folders(std::move(folders)), m_budget(memoryBudgetBytes),
      m_network(new QNetworkAccessManager(this))
{
    // In milliseconds: a transfer that makes no progress for 30 seconds is aborted and ends as an
    // error.
    m_network->setTransferTimeout(30000);
}

ImageLoader::~ImageLoader() = default;

QString ImageLoader::cacheKey(const QString& url, const std::optional<QString>& suffix)
{
    std::optional<std::string> s;
    if (suffix) {
        s = suffix->toStdString();
    }
    return QString::fromStdString(core::CacheKeys::getCacheUrl(url.toStdString(), s));
}

// A decode size of 60 x 60 appends "@60x60", so sizes of one picture are separate memory entries.
// The disk file goes by the plain key and serves them all.
static QString memoryKeyOf(const QString& key, QSize size)
{
    return size.isValid() ? key + QStringLiteral("@%1x%2").arg(size.width()).arg(size.height()) : key;
}

std::optional<std::filesystem::path> ImageLoader::diskFile(const QString& key) const
{
    // Without a folder there is no disk cache, and load() goes from memory straight to the
    // network.
    if (!m_diskFolder || !m_folders) {
        return std::nullopt;
    }
    return m_folders->getCachedImagePath(key.toStdString());
}

std::optional<QImage> ImageLoader::fromMemory(const QString& key, QSize decodeSize)
{
    auto it = m_index.find(memoryKeyOf(key, decodeSize));
    if (it == m_index.end()) {
        return std::nullopt;
    }
    // Moves the entry to the front as the most recently used. A splice keeps list iterators valid,
    // so the index needs no change.
    m_lru.splice(m_lru.begin(), m_lru, it->second);
    return it->second->image;
}

void ImageLoader::remember(const QString& key, const QString& memoryKey, const QImage& image)
{
    // An old entry goes first, or its bytes would stay counted after the index points to the new
    // one.
    if (auto it = m_index.find(memoryKey); it != m_index.end()) {
        m_memoryBytes -= std::size_t(it->second->image.sizeInBytes());
        m_lru.erase(it->second);
        m_index.erase(it);
    }
    const auto bytes = std::size_t(image.sizeInBytes());
    if (bytes > m_budget) {
        return; // larger than the whole cache: shown, never kept
    }
    m_lru.push_front(Entry{memoryKey, key, image});
    m_index[memoryKey] = m_lru.begin();
    m_memoryBytes += bytes;
    // Drops from the back, the least recently used end. With a budget of 100, adding 50 to a kept
    // 60 makes 110, so the 60 goes. The new image is at the front and fits by itself, so it stays.
    while (m_memoryBytes > m_budget && !m_lru.empty()) {
        const Entry& last = m_lru.back();
        m_memoryBytes -= std::size_t(last.image.sizeInBytes());
        // The index entry goes before pop_back, because last refers to the list element.
        m_index.erase(last.memoryKey);
        m_lru.pop_back();
    }
}

// Removes the key in whatever sizes it was decoded, and its disk file, so the next load fetches it
// again. With the error code, a failed removal does not throw.
void ImageLoader::evict(const QString& key)
{
    for (auto it = m_lru.begin(); it != m_lru.end();) {
        if (it->key == key) {
            m_memoryBytes -= std::size_t(it->image.sizeInBytes());
            m_index.erase(it->memoryKey);
            it = m_lru.erase(it);
        } else {
            ++it;
        }
    }
    if (auto file = diskFile(key)) {
        std::error_code ec;
        std::filesystem::remove(*file, ec);
    }
}

// The URL is taken by value because the coroutine outlives the call that started it. A status
// other than 200 counts as a failure, even 204, and so does a redirect from https to http.
QCoro::Task<QByteArray> ImageLoader::fetch(QString url)
{
    QNetworkRequest request{QUrl(url)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = m_network->get(request);
    co_await reply;
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status != 200) {
        // Qt's own error texts quote the URL with its signature.
        throw ImageLoadError("image fetch failed with status " + std::to_string(status) + " (network error " +
                             std::to_string(int(reply->error())) + ")");
    }
    co_return reply->readAll();
}

// The first caller for a key enters the fetch in the table before it awaits, so later callers find
// it and wait for the same answer. A failure is kept as text, and each of them throws its own
// error from it.
QCoro::Task<QByteArray> ImageLoader::fetchShared(QString key, QString url)
{
    std::shared_ptr<ImageFetch> shared;
    if (auto it = m_fetches.find(key); it != m_fetches.end()) {
        shared = it->second;
    } else {
        shared = std::make_shared<ImageFetch>();
        m_fetches[key] = shared;
        logger.fine("fetching image " + logUrl(url));
        const core::AliveGuard alive = m_alive.guard();
        try {
            shared->bytes = co_await fetch(url);
        } catch (const std::exception& e) {
            // Caught here rather than passed on, because the waiting callers still have to be
            // woken.
            shared->error = QString::fromUtf8(e.what());
        }
        shared->done = true;
        // The table belongs to the loader and must not be touched once that is gone. The fetch
        // itself is held by the local pointer, so its waiters can still be woken.
        if (!alive) {
            Q_EMIT shared->finished();
            throw ImageLoadError("the image loader is gone");
        }
        // Erased before the signal, so a caller that wakes up and loads again starts a new fetch.
        // A failed fetch is therefore not remembered.
        m_fetches.erase(key);
        Q_EMIT shared->finished();
    }
    if (!shared->done) {
        co_await qCoro(shared.get(), &ImageFetch::finished);
    }
    if (!shared->error.isEmpty()) {
        throw ImageLoadError(shared->error.toStdString());
    }
    // QCoro moves from a returned member: hand out a copy, the other waiters
    // read the same bytes.
    QByteArray bytes = shared->bytes;
    co_return bytes;
}

QCoro::Task<QImage> ImageLoader::load(QString url, std::optional<QString> suffix, QSize decodeSize)
{
    const QString key = cacheKey(url, suffix);
    const QString memoryKey = memoryKeyOf(key, decodeSize);
    if (auto hit = fromMemory(key, decodeSize)) {
        co_return *hit;
    }
    const core::AliveGuard alive = m_alive.guard();
    const std::optional<std::filesystem::path> file = diskFile(key);
    QImage image;
    if (file) {
        const QString path = core::toQString(*file);
        // Captures copies and not the loader, which may be gone while the worker runs.
        auto readCached = [path, decodeSize] { return QFile::exists(path) ? decodeImageFile(path, decodeSize) : QImage(); };
        image = co_await core::runOnWorker(std::move(readCached));
        if (!alive) {
            // The decoded image is still good for the caller; it just cannot be remembered.
            co_return image;
        }
    }
    // A missing file and one that does not decode both end up here, and the new bytes then replace
    // the file.
    if (image.isNull()) {
        const QByteArray bytes = co_await fetchShared(key, url);
        if (!alive) {
            throw ImageLoadError("the image loader is gone");
        }
        const std::optional<QString> target = file ? std::optional<QString>(core::toQString(*file)) : std::nullopt;
        auto storeAndDecode = [bytes, target, decodeSize] {
            if (target) {
                // Written whole under a temporary name, so a half-written
                // file is never read as a cached image.
                QSaveFile out(*target);
                // A failed write does not stop the load, as decoding uses the bytes in memory.
                // Without commit() the temporary file is discarded.
                if (out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size()) {
                    out.commit();
                }
            }
            return decodeImage(bytes, decodeSize);
        };
        image = co_await core::runOnWorker(std::move(storeAndDecode));
        if (!alive) {
            co_return image;
        }
    }
    if (image.isNull()) {
        logger.warning("image does not decode: " + logUrl(url));
        // The bytes were stored before they were decoded, so the file has to go again.
        evict(key);
        throw ImageLoadError("the image does not decode");
    }
    remember(key, memoryKey, image);
    co_return image;
}

const core::Provider<ImageLoader> imageLoaderProvider{
    "imageLoaderProvider", core::Lifetime::keepAlive, [](core::Ref& ref) {
        std::shared_ptr<const core::Folders> folders = ref.read(core::foldersProvider);
        std::optional<std::filesystem::path> folder;
        // If the cache folder cannot be had, the loader is built with no folder and works from
        // memory and the network.
        try {
            folder = folders->ownImageCachePath();
        } catch (const std::exception& e) {
            logger.warning(std::string("images load without a disk cache: ") + e.what());
        }
        return std::make_unique<ImageLoader>(folder, folders);
    }};

} // namespace qh::ui

#include "image_loader.moc"
