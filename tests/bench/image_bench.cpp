// Reads preview JPEGs from the image disk cache and decodes them at 256 px
// through the app's image loader, and times a memory-cache hit from a new
// image view to its painted tile. run-image-bench.sh times the same files
// decoded by djpeg -scale 1/4, side by side.
//
// usage: image_bench prepare FOLDER COUNT   writes COUNT 1024 x 1024 previews into
//                                           FOLDER's image cache, lists them in FOLDER/files.txt
//        image_bench load FOLDER COUNT      loads them all through the loader

#include "core/files/folders.h"
#include "core/files/path_text.h"
#include "ui/widgets/image_loader.h"
#include "ui/widgets/quorvel_network_image.h"

#include <QApplication>
#include <QBuffer>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

using namespace qh;

namespace {

QString previewUrl(int i)
{
    // Signed like the service's previews; the key ignores the signature.
    return QStringLiteral("http://127.0.0.1:9/_files/preview-%1.jpg?expires=1&signature=%2").arg(i).arg(i * 7919);
}

const QString kSuffix = QStringLiteral("render_square");

std::shared_ptr<core::Folders> foldersAt(const QString& folder)
{
    const auto root = core::toPath(folder);
    return std::make_shared<core::Folders>(
        core::FolderRoots{root / "support", root / "cache", root / "docs", root / "systmp", root / "config"});
}

QByteArray preview(int i)
{
    QImage image(1024, 1024, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 1024, 1024);
    g.setColorAt(0, QColor::fromHsv((i * 37) % 360, 160, 200));
    g.setColorAt(1, QColor::fromHsv((i * 37 + 120) % 360, 200, 90));
    p.fillRect(image.rect(), g);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (int k = 0; k < 12; ++k) {
        p.setBrush(QColor(255, 255, 255, 30 + 15 * (k % 8)));
        p.drawEllipse(QPoint((k * 173 + i * 31) % 1024, (k * 97 + i * 53) % 1024), 40 + 10 * k, 40 + 10 * k);
    }
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 85);
    return bytes;
}

int prepare(const QString& folder, int count)
{
    auto folders = foldersAt(folder);
    const auto dir = folders->ownImageCachePath();
    std::ofstream list(core::toPath(folder) / "files.txt");
    for (int i = 0; i < count; ++i) {
        const QString key = ui::ImageLoader::cacheKey(previewUrl(i), kSuffix);
        const auto path = folders->getCachedImagePath(key.toStdString());
        QFile f(core::toQString(path));
        if (!f.open(QIODevice::WriteOnly) || f.write(preview(i)) < 0) {
            std::fprintf(stderr, "cannot write %s\n", core::toUtf8(path).c_str());
            return 1;
        }
        list << core::toUtf8(path) << '\n';
    }
    std::printf("prepared %d previews in %s\n", count, core::toUtf8(dir).c_str());
    return 0;
}

QCoro::Task<int> loadAll(std::shared_ptr<ui::ImageLoader> loader, int count)
{
    QElapsedTimer timer;
    timer.start();
    // Every preview at once, as a grid of tiles asks for them.
    std::vector<QCoro::Task<QImage>> loads;
    loads.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        loads.push_back(loader->load(previewUrl(i), kSuffix, QSize(256, 256)));
    }
    int decoded = 0;
    for (auto& t : loads) {
        const QImage image = co_await std::move(t);
        decoded += image.width() == 256 && image.height() == 256;
    }
    std::printf("load_seconds %.4f\n", double(timer.nsecsElapsed()) / 1e9);
    std::printf("decoded %d of %d at 256x256\n", decoded, count);
    co_return decoded == count ? 0 : 1;
}

// From a new view of an image that is in memory to its painted tile.
double memoryHitPaintMs(std::shared_ptr<ui::ImageLoader> loader, int index)
{
    QWidget window;
    window.resize(300, 300);
    window.show();
    ui::NetworkImageOptions o;
    o.decodeWidth = 256;
    o.decodeHeight = 256;
    o.cacheSuffix = kSuffix;
    QElapsedTimer timer;
    timer.start();
    auto* view = new ui::QuorvelNetworkImage(loader, previewUrl(index), o, &window);
    view->setGeometry(22, 22, 256, 256);
    view->show();
    const QImage tile = view->grab().toImage();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (view->phase() != ui::QuorvelNetworkImage::Phase::loaded || view->fadedIn() || tile.isNull()) {
        return -1;
    }
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: image_bench prepare|load FOLDER COUNT\n");
        return 2;
    }
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    const int count = std::atoi(argv[3]);
    if (mode == QStringLiteral("prepare")) {
        return prepare(folder, count);
    }
    auto folders = foldersAt(folder);
    auto loader = std::make_shared<ui::ImageLoader>(folders->ownImageCachePath(), folders);
    int result = 1;
    auto run = [&]() -> QCoro::Task<void> {
        result = co_await loadAll(loader, count);
        const double ms = memoryHitPaintMs(loader, count - 1);
        std::printf("memory_hit_paint_ms %.3f\n", ms);
        if (ms < 0) {
            result = 1;
        }
        QCoreApplication::exit(0);
    };
    auto task = run();
    app.exec();
    return result;
}
