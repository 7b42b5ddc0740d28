// Network images against the local service over loopback HTTP.
#include "ui/screenshot.h"

#include "../local-service/service_fixture.h"
#include "core/files/folders.h"
#include "support/temp_home.h"
#include "ui/theme.h"
#include "ui/widgets/asset_thumbnail.h"
#include "ui/widgets/display_picture.h"
#include "ui/widgets/image_loader.h"
#include "ui/widgets/quorvel_network_image.h"

#include <QHBoxLayout>
#include <QTest>
#include <QUrlQuery>

#include <filesystem>

namespace {

using namespace qh;
namespace fs = std::filesystem;
using Phase = ui::QuorvelNetworkImage::Phase;

// Fixture for the image tests: a signed-in session with the local service, a loader over a cache
// folder inside a temporary home, and one window that parents the widgets. The window is the last
// member, so it and its children are destroyed before the loader, the folders and the home.
class NetworkImages : public localservice::test::ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        ui::theme::apply();
        // All roots lie inside the temporary home, so a test starts with an empty image cache and
        // cacheFiles() counts from zero.
        folders = std::make_shared<core::Folders>(core::FolderRoots{home.path() / "support", home.path() / "cache",
                                                                    home.path() / "docs", home.path() / "systmp",
                                                                    home.path() / "config"});
        loader = newLoader();
        token = creatorIdToken();
        window.resize(900, 320);
        window.setAutoFillBackground(true);
        window.show();
    }
    void TearDown() override
    {
        // This drops the fixture's own reference only; widgets in the window live on until the
        // fixture itself is destroyed.
        loader.reset();
        ServiceTest::TearDown();
    }

    // A second loader works on the same cache folder but starts with nothing in memory, which is
    // how a test plays the next run of the app.
    std::shared_ptr<ui::ImageLoader> newLoader()
    {
        return std::make_shared<ui::ImageLoader>(folders->ownImageCachePath(), folders);
    }
    // The render's preview as the service signs it now.
    QString previewUrl(int render, const char* field = "thumbnail_download_url")
    {
        const auto r = rest(QStringLiteral("/render-api/v2/renders/detail/%1").arg(render), nullptr, token).json();
        return QString::fromStdString(r[field].get<std::string>());
    }
    int fetches(const QString& path)
    {
        // Counts the GETs in the service's request log whose path matches exactly. The path
        // carries no query, so links to one file with different signatures add up.
        int n = 0;
        for (const auto& e : get(url(QStringLiteral("/_test/requests"))).json()) {
            n += e["method"] == "GET" && e["path"] == path.toStdString();
        }
        return n;
    }
    size_t cacheFiles() const
    {
        size_t n = 0;
        // The iterator throws when the folder does not exist, so this needs the cache folder in
        // place even where 0 is expected.
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(folders->ownImageCachePath())) {
            ++n;
        }
        return n;
    }
    ui::QuorvelNetworkImage* image(const QString& link, ui::NetworkImageOptions o, std::shared_ptr<ui::ImageLoader> l = {})
    {
        auto* w = new ui::QuorvelNetworkImage(l ? l : loader, link, std::move(o), &window);
        // The new widget is already a child of the window, hence the minus one: the first lands at
        // x = 10, the second at 150, the third at 290, each 128 wide with a gap of 12.
        w->setGeometry(10 + 140 * int(window.findChildren<ui::QuorvelNetworkImage*>().size() - 1), 10, 128, 128);
        w->show();
        return w;
    }
    static bool settles(ui::QuorvelNetworkImage* w)
    {
        // Either outcome ends the wait, loaded or failed, so callers check the phase afterwards.
        // False means still loading after ten seconds.
        return QTest::qWaitFor([w] { return w->phase() != Phase::loading; }, 10000);
    }
    static ui::NetworkImageOptions square(const char* suffix)
    {
        ui::NetworkImageOptions o;
        // Twice the 128 pixels the widget is laid out at.
        o.decodeWidth = 256;
        o.decodeHeight = 256;
        o.cacheSuffix = QString::fromLatin1(suffix);
        return o;
    }

    test::TempHome home;
    std::shared_ptr<core::Folders> folders;
    std::shared_ptr<ui::ImageLoader> loader;
    std::string token;
    QWidget window;
};

const QString kThumb = QStringLiteral("/_files/render-400-thumbnail.jpg");

TEST_F(NetworkImages, ReSignedUrlsShareOneFetchAndOneFileSuffixesDoNot)
{
    const QString first = previewUrl(400);
    // Changing the lifetime makes the next link differ even when both are signed within the same
    // second.
    ASSERT_EQ(post(QStringLiteral("/_test/url-ttl"), {{"seconds", 7200}}).status, 204);
    const QString second = previewUrl(400);
    ASSERT_NE(first, second); // the signature differs, the picture does not

    auto* a = image(first, square("render_square"));
    ASSERT_TRUE(settles(a));
    ASSERT_EQ(a->phase(), Phase::loaded);
    EXPECT_EQ(a->image().size(), QSize(256, 256)); // decoded at the decode size
    auto* b = image(second, square("render_square"));
    EXPECT_EQ(b->phase(), Phase::loaded); // from memory, at once
    EXPECT_EQ(a->cacheKey(), b->cacheKey());
    EXPECT_EQ(fetches(kThumb), 1);
    EXPECT_EQ(cacheFiles(), 1u);

    // The next run: the disk cache answers for the newly signed URL.
    auto fresh = newLoader();
    auto* c = image(second, square("render_square"), fresh);
    ASSERT_TRUE(settles(c));
    EXPECT_EQ(c->phase(), Phase::loaded);
    EXPECT_EQ(fetches(kThumb), 1);

    // Another use of the picture is another entry.
    auto* d = image(first, square("asset_card"));
    ASSERT_TRUE(settles(d));
    EXPECT_EQ(d->phase(), Phase::loaded);
    // The suffix is part of the key, so neither memory nor disk answers for "asset_card" and the
    // same file is fetched again.
    EXPECT_EQ(fetches(kThumb), 2);
    EXPECT_EQ(cacheFiles(), 2u);
    QTest::qWait(300); // the fades
    test::saveScreenshot(window, QStringLiteral("network_images_loaded"));
}

TEST_F(NetworkImages, LoadsOfOneKeyAtOnceShareTheFetch)
{
    const QString link = previewUrl(400);
    auto* a = image(link, square("render_square"));
    // No event loop runs between the two constructions, so the first load is still under way when
    // this one starts. It has the same suffix but no decode size.
    auto* b = image(link, ui::NetworkImageOptions{.cacheSuffix = QStringLiteral("render_square")});
    ASSERT_TRUE(settles(a));
    ASSERT_TRUE(settles(b));
    EXPECT_EQ(b->phase(), Phase::loaded);
    // The fetch is shared, the decoded picture is not: without a decode size this one keeps its
    // full 1024 pixels although the other asked for 256.
    EXPECT_EQ(b->image().size(), QSize(1024, 1024));
    EXPECT_EQ(fetches(kThumb), 1);
}

TEST_F(NetworkImages, AFailedImageShowsItsPlaceholderAndLoadsWhenClicked)
{
    const QString path = QStringLiteral("/_files/render-401-thumbnail.jpg");
    // The refusal has to be armed before the widget exists, because creating it starts the load.
    // It is used up by that first request, so the click further down gets the real file.
    ASSERT_EQ(post(QStringLiteral("/_test/fail-next"), {{"path", path.toStdString()}, {"status", 403}}).status, 204);
    ui::NetworkImageOptions o = square("render_square");
    o.placeholderColor = QColor(90, 40, 40);
    auto* w = image(previewUrl(401), o);
    ASSERT_TRUE(settles(w));
    EXPECT_EQ(w->phase(), Phase::failed);
    EXPECT_EQ(cacheFiles(), 0u);
    QImage shown = w->grab().toImage();
    EXPECT_EQ(shown.pixelColor(64, 64), QColor(90, 40, 40));
    test::saveScreenshot(window, QStringLiteral("network_image_failed"));

    QTest::mouseClick(w, Qt::LeftButton);
    // The click restarts the load before it returns. Were the phase still failed here, settles()
    // would return at once on the old result.
    EXPECT_EQ(w->phase(), Phase::loading);
    ASSERT_TRUE(settles(w));
    EXPECT_EQ(w->phase(), Phase::loaded);
    // One refused request and one answered after the click.
    EXPECT_EQ(fetches(path), 2);
    EXPECT_EQ(cacheFiles(), 1u);
}

TEST_F(NetworkImages, BytesThatDoNotDecodeShowThePlaceholderAndStayUncached)
{
    auto* w = image(previewUrl(401, "thumbnail_download_url").replace(QStringLiteral("render-401-thumbnail.jpg"),
                                                                      QStringLiteral("render-401-video.mp4")),
                    square("render_square"));
    ASSERT_TRUE(settles(w));
    // A URL signed for another file is refused, which fails the same way.
    EXPECT_EQ(w->phase(), Phase::failed);

    // The second half needs a validly signed link to something that is no picture, so that the
    // bytes do arrive and the decoding is what fails.
    const auto r = rest(QStringLiteral("/render-api/v2/renders/detail/401"), nullptr, token).json();
    QString video;
    for (const auto& a : r["artifacts"]) {
        if (a["artifact_type"]["type_key"] == "VideoRenderArtifactType") {
            video = QString::fromStdString(a["download_url"].get<std::string>());
        }
    }
    // An empty link would also end in the failed phase, for the wrong reason.
    ASSERT_FALSE(video.isEmpty());
    auto* v = image(video, square("render_square"));
    ASSERT_TRUE(settles(v));
    EXPECT_EQ(v->phase(), Phase::failed);
    EXPECT_EQ(cacheFiles(), 0u);
}

TEST_F(NetworkImages, ASecondThumbnailFromMemoryHasNoFade)
{
    const QString link = previewUrl(400);
    auto* first = new ui::AssetThumbnail(loader, link, 128, QColor(40, 90, 160), false, &window);
    first->move(10, 150);
    first->show();
    ASSERT_TRUE(settles(first->image()));
    EXPECT_TRUE(first->image()->wentThroughLoading());
    EXPECT_TRUE(first->image()->fadedIn());
    auto* second = new ui::AssetThumbnail(loader, link, 128, QColor(40, 90, 160), true, &window);
    second->move(150, 150);
    second->show();
    // Nothing waits between construction and this check, so the picture must come from memory.
    // That works because loader, link and size match the first thumbnail's.
    EXPECT_EQ(second->image()->phase(), Phase::loaded);
    EXPECT_FALSE(second->image()->fadedIn());
    // A thumbnail without a link has nothing to load; it is here for the screenshot.
    auto* none = new ui::AssetThumbnail(loader, std::nullopt, 128, QColor(150, 60, 160), false, &window);
    none->move(290, 150);
    none->show();
    auto* picture = new ui::DisplayPicture(loader, previewUrl(401), 40.0, QStringLiteral("mara"), &window);
    picture->move(440, 150);
    picture->show();
    ASSERT_TRUE(settles(picture->image()));
    EXPECT_TRUE(picture->image()->fadedIn());
    // The suffix is exactly 15 characters and holds the picture's size with one decimal, 40.0.
    EXPECT_EQ(picture->image()->cacheKey().right(15), QStringLiteral("creator_dp_40.0"));
    QTest::qWait(300);
    test::saveScreenshot(window, QStringLiteral("network_thumbnails_and_picture"));
}

TEST_F(NetworkImages, TheViewingHookFiresOnceAfterTheImageShows)
{
    int viewing = 0;
    ui::NetworkImageOptions o = square("render_square");
    o.onViewing = [&] { ++viewing; };
    auto* w = image(previewUrl(400), o);
    ASSERT_TRUE(settles(w));
    EXPECT_EQ(viewing, 0); // after the frame, not inside it
    EXPECT_TRUE(QTest::qWaitFor([&] { return viewing == 1; }, 2000));
    // Leaves room for a second call to show up before the count is checked again.
    QTest::qWait(20);
    EXPECT_EQ(viewing, 1);
}

TEST_F(NetworkImages, WithoutADiskCacheImagesStillLoad)
{
    auto uncached = std::make_shared<ui::ImageLoader>(std::nullopt, folders);
    EXPECT_FALSE(uncached->hasDiskCache());
    auto* w = image(previewUrl(400), square("render_square"), uncached);
    ASSERT_TRUE(settles(w));
    EXPECT_EQ(w->phase(), Phase::loaded);
    // Counts the folder of the fixture's loader, where this loader must not have written.
    EXPECT_EQ(cacheFiles(), 0u);
}

} // namespace
