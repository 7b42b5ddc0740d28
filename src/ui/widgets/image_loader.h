#pragma once
// Loads the service's images for QuorvelNetworkImage: a bounded memory cache
// of decoded images, a disk cache of the fetched bytes (one file per cache
// key, named by its hash, in the owner-only image-cache folder) and the
// network. Decoding runs on the worker pool at the decode size, so a frame
// never waits on the disk or on a decoder. Concurrent loads of one key share
// one fetch.
//
// Keys are core::CacheKeys::getCacheUrl(url, suffix): a URL signed anew keeps
// its key, so its picture comes from the cache.

#include "core/provider.h"
#include "core/state_holder.h"

#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <cstddef>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unordered_map>

class QNetworkAccessManager;

namespace qh::core {
class Folders;
}

namespace qh::ui {

class ImageFetch;

class ImageLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Decodes image bytes (or a file) no larger than needed to cover `limit`
// (keeping the aspect, never enlarging); an invalid limit decodes at full size.
// A null image means the data does not decode.
QImage decodeImage(const QByteArray& bytes, QSize limit);
QImage decodeImageFile(const QString& path, QSize limit);

class ImageLoader : public QObject {
    Q_OBJECT
public:
    // `diskFolder`: nothing runs without a disk cache (its folder was refused).
    ImageLoader(std::optional<std::filesystem::path> diskFolder, std::shared_ptr<const core::Folders> folders,
                std::size_t memoryBudgetBytes = kDefaultMemoryBudget);
    ~ImageLoader() override;

    static constexpr std::size_t kDefaultMemoryBudget = 128u * 1024 * 1024;

    static QString cacheKey(const QString& url, const std::optional<QString>& suffix);

    // A decoded image already in memory: shown at once, without a fade.
    std::optional<QImage> fromMemory(const QString& key, QSize decodeSize);
    // Memory, then disk, then network. Throws ImageLoadError; a failed load
    // leaves nothing of its key cached.
    QCoro::Task<QImage> load(QString url, std::optional<QString> suffix, QSize decodeSize);
    // Drops the key's decoded images and its disk file.
    void evict(const QString& key);

    bool hasDiskCache() const { return m_diskFolder.has_value(); }
    std::optional<std::filesystem::path> diskFile(const QString& key) const;
    std::size_t memoryBytes() const { return m_memoryBytes; }

private:
    struct Entry {
        QString memoryKey;
        QString key;
        QImage image;
    };

    void remember(const QString& key, const QString& memoryKey, const QImage& image);
    QCoro::Task<QByteArray> fetchShared(QString key, QString url);
    QCoro::Task<QByteArray> fetch(QString url);

    std::optional<std::filesystem::path> m_diskFolder;
    std::shared_ptr<const core::Folders> m_folders;
    std::size_t m_budget;
    std::size_t m_memoryBytes = 0;
    std::list<Entry> m_lru; // most recent first
    std::unordered_map<QString, std::list<Entry>::iterator> m_index;
    std::map<QString, std::shared_ptr<ImageFetch>> m_fetches;
    QNetworkAccessManager* m_network;
    core::AliveToken m_alive;
};

extern const core::Provider<ImageLoader> imageLoaderProvider;

} // namespace qh::ui
