// The export render dialog in a real offscreen window, on the real export
// holder against the local service: its panels, the enable rules, the name
// prefix, a cancel that leaves nothing and a click outside that lets the
// export finish.

#include "ui/dialogs/export_render_dialog.h"

#include "backend/graphql/auth_token_source.h"
#include "backend/graphql/gql_client_state.h"
#include "backend/graphql/normalized_cache.h"
#include "backend/graphql/storage_repository.h"
#include "backend/repositories/repositories.h"
#include "core/files/path_text.h"
#include "sync/downloads/file_transfer_service.h"
#include "ui/platform/file_pickers.h"
#include "ui/widgets/dialog_button.h"

#include "folder_picker.h"
#include "screenshot.h"
#include "support/service_client.h"
#include "support/temp_home.h"
#include "support/test_container.h"
#include "ui_fixture.h"

#include <QCheckBox>
#include <QPointer>
#include <QProgressBar>

#include <filesystem>

namespace qh::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using media::RenderArtifactBatchExportState;

// Stands in for sign-in: it always reports a logged-in user and hands out whatever token the
// fixture has stored.
class Token final : public backend::graphql::AuthTokenSource {
public:
    // Empty until SetUp() fills it, which happens before the GraphQL client is created.
    std::string token;
    backend::graphql::AuthStateKind authState() const override { return backend::graphql::AuthStateKind::loggedIn; }
    // Finishes without suspending and returns a copy, so the stored token remains for later
    // requests.
    QCoro::Task<std::string> currentIdToken() override { co_return std::string(token); }
};

// Sorted because directory iteration has no fixed order and the tests compare whole lists.
std::vector<std::string> filesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    // Passing an error code makes a folder that cannot be opened yield an empty list instead of an
    // exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        names.push_back(core::toUtf8(e.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Runs the dialog against a local service with a real repository and cache. Only sign-in, the
// folder picker and the clock are under the test's control.
class ExportRenderDialogTest : public UiTest {
protected:
    // The order matters: the token and storage come before the cache and client built on them, and
    // the provider overrides come before the first read of a provider.
    void SetUp() override
    {
        UiTest::SetUp();
        tokens.token = service.client().creatorIdToken();
        storage = std::make_unique<backend::graphql::StorageRepository>();
        storage->initialize(home.path());
        cache = std::make_shared<backend::graphql::NormalizedCache>(storage->graphqlCacheBox());
        gql = std::make_unique<backend::graphql::GqlClientState>(
            tokens, QUrl(service.baseUrl() + QStringLiteral("/graphql")), cache);
        // The repository receives a function that fetches the client when asked, so it depends on
        // `gql` still being set whenever it makes a request.
        container.overrideWith(backend::repositories::takeRepositoryProvider,
                               [this](core::Ref&) -> std::unique_ptr<backend::repositories::TakeRepository> {
                                   return std::make_unique<backend::repositories::TakeRepositoryImpl>(
                                       [this] { return gql->client(); });
                               });
        // The container owns the picker. The raw pointer is kept so that a test can set the answer
        // and look at what was asked.
        container.overrideWith(ui::filePickersProvider, [this](core::Ref&) -> std::unique_ptr<ui::FilePickers> {
            auto p = std::make_unique<FolderPicker>();
            picker = p.get();
            return p;
        });
        useFolders(container, home);
        // Read only for its effect: it runs the factory above, without which `picker` would still
        // be null a few lines further down.
        container.read(ui::filePickersProvider);
        folder = home.sub("export");
        fs::create_directories(folder);
        picker->folder = core::toQString(folder);
    }
    // The base class is torn down first and the event loop gets a moment to finish what is
    // pending. The client goes last because the repository's lambda reaches it through `gql`.
    void TearDown() override
    {
        UiTest::TearDown();
        QTest::qWait(50);
        gql.reset();
    }

    // The two numbers turn up in the exported file names as "take 3" and "render v2".
    static model::Render render(const std::string& uid)
    {
        model::Render r;
        r.uid = uid;
        r.takeSequenceNumber = 3;
        r.composableVersionContentVersion = 2;
        return r;
    }
    // Keeps the route in the fixture for later clicks and mount checks. The returned page belongs
    // to that route, so it must not be used once the dialog has closed.
    ui::ExportRenderDialogPage* open(const std::string& uid, std::optional<std::string> scene = std::nullopt)
    {
        route = ui::ExportRenderDialog::show(&window, render(uid), scene);
        EXPECT_TRUE(settled(route));
        return static_cast<ui::ExportRenderDialogPage*>(route->page());
    }
    // Reads the same per-uid holder the dialog uses. Keeping the returned pointer lets a test look
    // at the state after the dialog is gone.
    std::shared_ptr<media::BatchExportController> holder(const std::string& uid)
    {
        return container.read(media::batchExportStateProvider, uid);
    }
    // The artifact answer arrives and the list's half second passes on the test's clock.
    bool fetched(const std::string& uid)
    {
        const bool done = QTest::qWaitFor(
            [&] {
                // Each poll moves the test clock by 100 ms, so five polls cover the list's half
                // second. The 10000 ms limit is real time and covers the answer from the service.
                clock->advance(100ms);
                return holder(uid)->state().is<media::BatchExportFetchDone>();
            },
            10000);
        if (!done) {
            // Prints the state it got stuck in, which tells a failed fetch from one that is still
            // running.
            ADD_FAILURE() << holder(uid)->state().toString();
        }
        return done;
    }
    static std::vector<std::string> labels(ui::ExportRenderDialogPage* page)
    {
        std::vector<std::string> out;
        for (QCheckBox* box : page->artifactRows()) {
            out.push_back(box->text().toStdString());
        }
        return out;
    }
    // Matches the label exactly and returns null after recording a failure, as ASSERT cannot be
    // used here.
    static QCheckBox* row(ui::ExportRenderDialogPage* page, const QString& label)
    {
        for (QCheckBox* box : page->artifactRows()) {
            if (box->text() == label) {
                return box;
            }
        }
        ADD_FAILURE() << "no row " << label.toStdString();
        return nullptr;
    }

    // Members are destroyed in reverse order, so the service, the home folder and the tokens
    // declared first outlive the storage, cache and client that use them.
    LocalServiceRun service;
    TempHome home;
    fs::path folder;
    Token tokens;
    std::unique_ptr<backend::graphql::StorageRepository> storage;
    std::shared_ptr<backend::graphql::NormalizedCache> cache;
    std::unique_ptr<backend::graphql::GqlClientState> gql;
    // Not owned: it points into the container's picker and is valid only as long as that exists.
    FolderPicker* picker = nullptr;
    ui::DialogRoute* route = nullptr;
};

TEST_F(ExportRenderDialogTest, PanelsFollowTheHolderAndExportNeedsATickedKind)
{
    auto* page = open("r-demo-export");
    EXPECT_EQ(page->width(), 400);
    EXPECT_EQ(page->panelText(), QStringLiteral("Fetching Artifacts"));
    saveScreenshot(window, QStringLiteral("export_render_fetching"));
    ASSERT_TRUE(fetched("r-demo-export"));
    // The zstd archive reads as unknown; previews and playlists are never offered.
    EXPECT_EQ(labels(page),
              (std::vector<std::string>{"Beauty Pass",
                                        "Beauty Pass Optimized",
                                        "Beauty Pass 1K",
                                        "Beauty Pass 512",
                                        "Blend Zip",
                                        "Video",
                                        "Prores Video",
                                        "Stabilized Video",
                                        "Audio Mixdown Linear PCM",
                                        "Multilayer EXR Frames Zip",
                                        "Multilayer EXR Frame"}));
    EXPECT_FALSE(page->exportButton()->isEnabled());
    EXPECT_TRUE(page->cancelButton()->isEnabled());
    // Two kinds are ticked and then unticked one at a time. Export must stay enabled after the
    // first and go off only after the second, so it depends on whether any row is ticked, not on
    // the last click.
    row(page, QStringLiteral("Video"))->click();
    row(page, QStringLiteral("Beauty Pass 1K"))->click();
    EXPECT_TRUE(page->exportButton()->isEnabled());
    QTest::qWait(400); // the shell grows to the list
    saveScreenshot(window, QStringLiteral("export_render_list"));
    row(page, QStringLiteral("Video"))->click();
    EXPECT_TRUE(page->exportButton()->isEnabled());
    row(page, QStringLiteral("Beauty Pass 1K"))->click();
    EXPECT_FALSE(page->exportButton()->isEnabled());

    // No folder chosen: nothing starts and the dialog stays.
    row(page, QStringLiteral("Video"))->click();
    // An empty folder is the answer of a user who dismissed the picker.
    picker->folder.reset();
    page->exportButton()->click();
    QTest::qWait(50);
    // Shows that the click did get as far as the picker, so the unchanged state below comes from
    // the missing folder and not from an ignored press.
    EXPECT_EQ(picker->asked, 1);
    EXPECT_EQ(picker->title, QStringLiteral("Choose a location to export capture files."));
    EXPECT_TRUE(holder("r-demo-export")->state().is<media::BatchExportFetchDone>());
    EXPECT_TRUE(route->isMounted());
}

// The fetch succeeds here, but nothing in the answer is offered for export. With no row to tick,
// the export button has to stay disabled.
TEST_F(ExportRenderDialogTest, PreviewsAndPlaylistsOnlyGiveAnEmptyList)
{
    auto* page = open("r-demo-previews");
    ASSERT_TRUE(fetched("r-demo-previews"));
    EXPECT_TRUE(page->artifactRows().empty());
    EXPECT_FALSE(page->exportButton()->isEnabled());
}

TEST_F(ExportRenderDialogTest, AnExportWithoutASceneIsPrefixedByTakeAndVersionAndClosesTheDialog)
{
    auto* page = open("r-demo-export");
    ASSERT_TRUE(fetched("r-demo-export"));
    row(page, QStringLiteral("Beauty Pass"))->click();
    page->exportButton()->click();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return holder("r-demo-export")->state().is<media::BatchExportDownloadDone>(); }, 10000));
    EXPECT_TRUE(allClosed());
    // Without a scene the part before the first underscore is empty, so the name starts with
    // "_take 3_render v2". A dash and the file's own name follow.
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{"_take 3_render v2-beauty_pass.jpg"});
    EXPECT_EQ(ui::exportFilePrefix(std::string("Forest"), render("x")), "Forest_take 3_render v2");
}

TEST_F(ExportRenderDialogTest, CancelWhileDownloadingStopsTheExportAndLeavesNoFile)
{
    auto* page = open("r-demo-export", std::string("Forest"));
    ASSERT_TRUE(fetched("r-demo-export"));
    // Set before the export starts, so the video's answer is delayed by 1500 ms and the dialog can
    // be cancelled in the middle of the download.
    service.client().holdNext("/_files/render-403-video.mp4", 1500);
    row(page, QStringLiteral("Video"))->click();
    page->exportButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->panelText() == QStringLiteral("Downloading..."); }, 5000));
    QTest::qWait(300);
    saveScreenshot(window, QStringLiteral("export_render_downloading"));
    // The shared pointer keeps the holder alive past the dialog, so its state can still be read
    // after the cancel.
    const auto running = holder("r-demo-export");
    page->cancelButton()->click();
    EXPECT_TRUE(allClosed());
    EXPECT_TRUE(running->state().is<media::BatchExportUninitialized>()) << running->state().toString();
    // Longer than the 1500 ms hold, so the delayed answer has had time to arrive. Only then does
    // an empty folder show that the cancelled export really wrote nothing.
    QTest::qWait(1800);
    EXPECT_TRUE(filesIn(folder).empty());
}

// Once the verified files are being copied into the folder the export can no
// longer be undone: while they are, the dialog says so and offers no Cancel
// (a press on it does nothing), and the files arrive.
TEST_F(ExportRenderDialogTest, CancelIsNotOfferedWhileTheFilesAreCopiedIntoTheFolder)
{
    auto* page = open("r-demo-export", std::string("Forest"));
    ASSERT_TRUE(fetched("r-demo-export"));
    const auto running = holder("r-demo-export");
    // Seen by the page first, which subscribed before.
    bool copyingSeen = false;
    // Starts as true so that the later check fails if the copying state is never seen.
    bool cancelOffered = true;
    QString text;
    running->subscribe(page, [&](const RenderArtifactBatchExportState& s) {
        const auto* d = s.as<media::BatchExportDownloading>();
        // Passes over the download steps before copying begins, and any state after the first
        // copying one, so the values and the screenshot come from a single moment.
        if (d == nullptr || !d->copying || copyingSeen) {
            return;
        }
        copyingSeen = true;
        cancelOffered = page->cancelButton()->isEnabled();
        text = page->panelText();
        saveScreenshot(window, QStringLiteral("export_render_copying"));
        // QAbstractButton::click() does nothing on a disabled button. The export reaching its end
        // below shows that this press had no effect.
        page->cancelButton()->click();
    });
    row(page, QStringLiteral("Video"))->click();
    page->exportButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return running->state().is<media::BatchExportDownloadDone>(); }, 10000))
        << running->state().toString();
    EXPECT_TRUE(copyingSeen);
    EXPECT_FALSE(cancelOffered);
    EXPECT_EQ(text, QStringLiteral("Copying files..."));
    EXPECT_TRUE(allClosed());
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{"Forest_take 3_render v2-video.mp4"});
}

TEST_F(ExportRenderDialogTest, AClickOutsideClosesTheDialogAndTheExportFinishes)
{
    auto* page = open("r-demo-export", std::string("Forest"));
    ASSERT_TRUE(fetched("r-demo-export"));
    // Holds the file for 600 ms, so the click outside falls while the download is still running.
    service.client().holdNext("/_files/render-403-video.mp4", 600);
    row(page, QStringLiteral("Video"))->click();
    page->exportButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->panelText() == QStringLiteral("Downloading..."); }, 5000));
    clickBarrier(route);
    EXPECT_TRUE(allClosed());
    // The dialog is already gone, so the test watches the folder itself for the file.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !filesIn(folder).empty(); }, 10000));
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{"Forest_take 3_render v2-video.mp4"});
    // The export ends after its last file is in place; then its holder goes.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !container.exists(media::batchExportStateProvider, std::string("r-demo-export")); }, 10000));
}

TEST_F(ExportRenderDialogTest, FailuresShowTheirPanels)
{
    // Only one request fails, so the second opening further down can fetch its list normally.
    service.client().failNext("/graphql", 503, 1);
    auto* page = open("r-demo-export");
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->panelText() == QStringLiteral("Artifact Fetch Error"); }, 10000));
    EXPECT_FALSE(page->exportButton()->isEnabled());
    QTest::qWait(300);
    saveScreenshot(window, QStringLiteral("export_render_fetch_error"));
    page->cancelButton()->click();
    ASSERT_TRUE(allClosed());
    QTest::qWait(50);

    page = open("r-demo-export");
    ASSERT_TRUE(fetched("r-demo-export"));
    // The status is 200 but the content is wrong, so the transfer itself succeeds and the failure
    // has to come from checking the bytes.
    service.client().send(QStringLiteral("/_test/fail-next"),
                          {{"path", "/_files/render-403-video.mp4"}, {"status", 200}, {"body", "other bytes"}});
    // A QPointer turns null when its widget is deleted, so these two reveal whether the list was
    // rebuilt or kept while other panels were shown.
    const QPointer<QWidget> list = page->panel();
    const QPointer<QCheckBox> video = row(page, QStringLiteral("Video"));
    video->click();
    page->exportButton()->click();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return page->panelText() == QStringLiteral("Failed to download render"); }, 10000));
    EXPECT_FALSE(page->exportButton()->isEnabled());
    EXPECT_TRUE(route->isMounted());
    // Each state's panel is made once and kept while the dialog is open.
    EXPECT_TRUE(list && video) << "the list and its rows stay";
    EXPECT_TRUE(video && video->isChecked());
    // The failure text is on a panel of its own, while the list, with its tick, waits behind it.
    EXPECT_NE(page->panel(), list.data());
    QTest::qWait(300);
    saveScreenshot(window, QStringLiteral("export_render_download_failed"));
    // Bytes that failed the check must not reach the chosen folder.
    EXPECT_TRUE(filesIn(folder).empty());
}

// A file whose server announces no length: the bar moves on its own and
// shows no share, and the export still ends in the verified file.
TEST_F(ExportRenderDialogTest, AFileWithoutALengthShowsAMovingBarAndStillArrives)
{
    auto* page = open("r-demo-export", std::string("Forest"));
    ASSERT_TRUE(fetched("r-demo-export"));
    // The low rate keeps the download running long enough to catch the bar, and `unsized` leaves
    // the length out of the answer.
    service.client().hook("throttle", {{"path", "/_files/*"}, {"bytes_per_second", 4096}, {"unsized", true}});
    row(page, QStringLiteral("Video"))->click();
    page->exportButton()->click();
    QProgressBar* bar = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Searched for on every poll because the bar may not exist yet when the wait begins.
            bar = page->findChild<QProgressBar*>(QStringLiteral("exportProgress"));
            return bar != nullptr && bar->isVisible() && bar->maximum() == 0;
        },
        10000))
        << holder("r-demo-export")->state().toString();
    EXPECT_EQ(bar->minimum(), 0) << "an equal minimum and maximum is the moving bar";
    EXPECT_EQ(page->panelText(), QStringLiteral("Downloading..."));
    saveScreenshot(window, QStringLiteral("export_render_downloading_unsized"));
    // Allows 30 seconds instead of the usual 10, since the file arrives at the throttled rate.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !filesIn(folder).empty(); }, 30000));
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{"Forest_take 3_render v2-video.mp4"});
}

} // namespace
} // namespace qh::test
