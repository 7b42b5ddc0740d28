// The version action button and the open button in the info panel of a
// real window, against the local service and the stand-in Blender on PATH.

#include "scenes_fixture.h"

#include "app/services/account_phase.h"
#include "app/services/remote_config_controller.h"
#include "blender/blender_executable_state_controller.h"
#include "blender/blender_registry.h"
#include "bridge/plugin_controller.h"
#include "core/files/path_text.h"
#include "core/spawn.h"
#include "support/test_container.h"
#include "sync/downloads/composable_version_download_controller.h"
#include "sync/holders/composable_version_state_controller.h"
#include "sync/holders/local_building_marker.h"
#include "ui/remote_config_port.h"
#include "ui/screens/scenes/open_button.h"
#include "ui/screens/scenes/scene_detail.h"
#include "ui/screens/scenes/scene_detail_header_button.h"
#include "ui/screens/scenes/scene_detail_info.h"
#include "ui/screens/scenes/scene_files_view.h"
#include "ui/widgets/quorvel_tab_bar.h"

#include <QEvent>
#include <QFile>
#include <QPointer>
#include <QPushButton>

#include <filesystem>
#include <fstream>

namespace qh::ui::test {
namespace {

namespace fs = std::filesystem;

// The helpers here poll with a time limit, because clicks, downloads and Blender runs finish later
// on the event loop. Widgets are looked up through the panel when they are needed, so a test has
// to keep the panel pointer current after it closes and reopens the tab.
class VersionButtons : public ScenesFixture {
protected:
    // SetUp asks for this after the object is fully built, so a derived fixture can answer with
    // another version. 4.4.3 is the lowest version the panel accepts: the range told by the
    // out-of-range test runs from 4.4.3 up to, but not including, 4.5.0.
    virtual const char* blenderVersion() const { return "4.4.3"; }

    void SetUp() override
    {
        // Environment variables belong to the whole process and are inherited by the programs it
        // starts. They are therefore set before anything here can launch Blender, and TearDown
        // removes them so the next test in this process does not start with them.
        qputenv("FAKE_BLENDER_VERSION", blenderVersion());
        qputenv("FAKE_BLENDER_HEARTBEAT", "0.3");
        qputenv("FAKE_BLENDER_SECONDS", "30");
        qputenv("FAKE_BLENDER_NO_FILE_CHECKS", "1");
        qputenv("FAKE_BLENDER_LINK_VERSION", "1.2.0");
        ScenesFixture::SetUp();
        qputenv("FAKE_BLENDER_LOG", QByteArray::fromStdString(core::toUtf8(home.path() / "fake-blender.log")));
        // Blender is looked for in the stand-in's folder only, so one installed on the machine does not count.
        qh::test::useBlenderOnPath(container, QH_FAKE_BLENDER_DIR);
    }
    void TearDown() override
    {
        // Runs that are still open are ended before the base fixture is torn down, while the
        // container that lists them can still be read.
        for (auto* run : container.read(bridge::pluginControllerProvider)->blenderProcesses()) {
            run->terminate();
        }
        ScenesFixture::TearDown();
        // The list holds one name more than SetUp sets, the exit code, so a test that sets it
        // itself needs no clean-up of its own. Unsetting a variable that is absent does nothing.
        for (const char* name : {"FAKE_BLENDER_VERSION",
                                 "FAKE_BLENDER_HEARTBEAT",
                                 "FAKE_BLENDER_SECONDS",
                                 "FAKE_BLENDER_NO_FILE_CHECKS",
                                 "FAKE_BLENDER_LINK_VERSION",
                                 "FAKE_BLENDER_LOG",
                                 "FAKE_BLENDER_EXIT_CODE"}) {
            qunsetenv(name);
        }
    }

    // Opens the scene's row and waits in stages: the rows, the version's view, a found Blender,
    // then the open button. It returns null when the view or its info panel does not come. A
    // timeout in the last two waits is not reported, so callers go on to check the labels they
    // need with actionReads and openReads.
    SceneDetailInfo* openPanel(const std::string& uid = "c-demo-blender-scene")
    {
        openTab();
        EXPECT_TRUE(rowsShown(3));
        tab->openScene(root().painter().rowPeek(indexOf(uid)));
        settle();
        auto* detail = qobject_cast<SceneDetail*>(tab->top());
        // The cast is tested first, so the wait's lambda can use detail without a check of its
        // own.
        if (detail == nullptr || !waitUntil([&] { return detail->versioned() != nullptr; }, 15s)) {
            return nullptr;
        }
        // The open button reads "Invalid Blender Version" until Blender is found.
        auto blender = container.read(blender::blenderExecutableControllerProvider);
        waitUntil([&] { return blender->state().found() != nullptr; }, 15s);
        auto* info = detail->versioned()->findChild<SceneDetailInfo*>();
        if (info != nullptr) {
            waitUntil([&] { return info->findChild<OpenButton*>() != nullptr; }, 15s);
        }
        return info;
    }
    // Looked up anew at each call and null while the panel has no such child. The waiting helpers
    // below test for that before they read a label.
    SceneDetailHeaderButton* action(SceneDetailInfo* info) { return info->findChild<SceneDetailHeaderButton*>(); }
    OpenButton* openButton(SceneDetailInfo* info) { return info->findChild<OpenButton*>(); }
    bool actionReads(SceneDetailInfo* info, const QString& text, std::chrono::milliseconds within = 15s)
    {
        return waitUntil([&] { return action(info) != nullptr && action(info)->label() == text; }, within);
    }
    // An empty text asks for a button that is there and has no label. A missing button does not
    // satisfy it, so openReads(info, QString()) tells "nothing to open" apart from "not built
    // yet".
    bool openReads(SceneDetailInfo* info, const QString& text, std::chrono::milliseconds within = 15s)
    {
        return waitUntil([&] { return openButton(info) != nullptr && openButton(info)->label() == text; }, within);
    }
    // Version 201 is the one the panel shows for c-demo-blender-scene. The key is written as a
    // 64-bit integer so that it has the provider's key type rather than a plain int.
    std::shared_ptr<sync::ComposableVersionStateController> version201()
    {
        return container.read(sync::composableVersionStateControllerProvider, std::int64_t{201});
    }
    // The file is read afresh at each call, so a polling test sees new lines. A log that cannot be
    // opened, as before anything has written one, gives an empty list, and then sceneLaunches
    // counts 0. The empty last item left by a trailing newline is harmless, as it matches no
    // prefix.
    QStringList blenderLog()
    {
        QFile log(core::toQString(home.path() / "fake-blender.log"));
        if (!log.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'));
    }
    // Launches on a scene file, as the log's invocation lines tell.
    int sceneLaunches()
    {
        // Both marks are needed: Blender can also be run without a scene file, and other log lines
        // can name one. Two invocation lines of which one names scene.blend give 1.
        int n = 0;
        for (const QString& line : blenderLog()) {
            if (line.startsWith(QStringLiteral("invocation")) && line.contains(QStringLiteral("scene.blend"))) {
                ++n;
            }
        }
        return n;
    }
    // One click has to carry the version through both steps. The wait reads the version's state
    // rather than the button, because an empty label alone would not say that the files were both
    // fetched and unpacked.
    void downloadAndExtract(SceneDetailInfo* info)
    {
        ASSERT_TRUE(actionReads(info, QStringLiteral("Download"))) << action(info)->label().toStdString();
        QTest::mouseClick(action(info)->button(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil(
            [&] {
                // synced() is null while the state is of another kind, so it is tested on each
                // poll before the flags are read.
                const auto* s = version201()->state().synced();
                return s != nullptr && s->downloaded && s->extracted;
            },
            30s))
            << version201()->state().toString();
    }
};

// Walks one panel through Download, Cancel, Download and Retry Download, so each stage starts from
// what the one before left behind. The cancelled download must leave no error, or the second
// Download label would not appear.
TEST_F(VersionButtons, DownloadCancelThenADamagedFileOffersRetryDownload)
{
    SceneDetailInfo* info = openPanel();
    ASSERT_NE(info, nullptr);
    ASSERT_TRUE(actionReads(info, QStringLiteral("Download")));
    EXPECT_TRUE(action(info)->actionEnabled());
    EXPECT_TRUE(openReads(info, QString()))
        << "nothing to open before the files are there: " << openButton(info)->label().toStdString();
    shot("action-download");

    // Armed before the click, so that this download's file requests are held and the Cancel state
    // lasts long enough to be read and pressed.
    service->client().holdNext("/_files/*", 3000, 20);
    QTest::mouseClick(action(info)->button(), Qt::LeftButton);
    ASSERT_TRUE(actionReads(info, QStringLiteral("Cancel")));
    EXPECT_TRUE(action(info)->actionEnabled());
    EXPECT_EQ(info->left(), SceneDetailInfo::Left::downloading);
    shot("action-downloading");
    // The same button now cancels. Its label has to return to Download, not to Retry Download,
    // which is kept for a download that failed.
    QTest::mouseClick(action(info)->button(), Qt::LeftButton);
    ASSERT_TRUE(actionReads(info, QStringLiteral("Download")));

    // Every file answers with other bytes than its checksum names.
    service->client().failNext("/_files/*", 200, 50, "not the file");
    QTest::mouseClick(action(info)->button(), Qt::LeftButton);
    ASSERT_TRUE(actionReads(info, QStringLiteral("Retry Download"), 30s)) << action(info)->label().toStdString();
    // The label and the left part are checked separately, since both have to follow the same
    // failed download.
    EXPECT_EQ(info->left(), SceneDetailInfo::Left::downloadError);
    auto* error = shownChild<SceneErrorText>(info, QStringLiteral("SceneErrorText"));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->findChild<QLabel*>(QStringLiteral("errorTitle"))->text(), QStringLiteral("Download Error"));
    settle(200ms);
    shot("action-retry-download");
}

// A press and its release as the window gets them from the pointer: the
// release goes to the widget that took the press while it lives.
void pressAt(QWidget& window, QWidget* target)
{
    // The event goes in through the window, so the target's centre is mapped to window
    // coordinates. A button of 80 by 30 at (500, 40) has its centre at (39, 14) and is pressed at
    // (539, 54).
    QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, target->mapTo(&window, target->rect().center()));
}
// Takes a point and not a widget, because the pressed widget may have moved or gone by now. The
// caller decides whether to release at the old place or at the new one.
void releaseAt(QWidget& window, QPoint at)
{
    QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, at);
}

// A click needs its press and release on the same living button. If a progress report replaced the
// button in between, the release would reach nothing and the download would go on, so this test
// splits the click and lets reports arrive in the middle.
TEST_F(VersionButtons, ACancelPressedWhileProgressIsReportedCancelsOnRelease)
{
    SceneDetailInfo* info = openPanel();
    ASSERT_NE(info, nullptr);
    ASSERT_TRUE(actionReads(info, QStringLiteral("Download")));
    // The files trickle in, so progress is reported while the button is held.
    service->client().hook("throttle", {{"path", "/_files/*"}, {"bytes_per_second", 4096}});
    QTest::mouseClick(action(info)->button(), Qt::LeftButton);
    ASSERT_TRUE(actionReads(info, QStringLiteral("Cancel")));
    ASSERT_TRUE(action(info)->actionEnabled());

    // Declared before the subscription whose callback counts into it, so it is destroyed after the
    // subscription's handle.
    int reports = 0;
    auto download = container.listen(sync::composableVersionDownloadStateControllerProvider,
                                     std::int64_t{201},
                                     [&](const sync::ComposableVersionDownloadState& s) {
                                         // States of another kind, such as the one after the
                                         // cancel, are not progress and leave the count alone.
                                         if (s.downloading() != nullptr) {
                                             ++reports;
                                         }
                                     });
    QWidget* cancel = action(info)->button();
    // Worked out before the press and used again for the release, so the pointer stays still while
    // the reports come in.
    const QPoint at = cancel->mapTo(&window, cancel->rect().center());
    pressAt(window, cancel);
    // Three reports with the button held mean that the view had several occasions to rebuild
    // itself. The count is printed if they do not come in time.
    ASSERT_TRUE(waitUntil([&] { return reports >= 3; }, 30s)) << reports;
    // The view has caught up with the last report before the release.
    settle();
    releaseAt(window, at);
    EXPECT_TRUE(actionReads(info, QStringLiteral("Download"), 15s)) << action(info)->label().toStdString();
    // The label could change without the transfer stopping, so the download's own state is checked
    // as well.
    EXPECT_EQ(download->state().downloading(), nullptr) << download->state().toString().substr(0, 300);
    service->client().hook("throttle", {{"path", "/_files/*"}, {"bytes_per_second", 0}});
}

// The shown version changes from 201 to 200 between press and release, then back again. Through
// both changes the panel has to update its widgets in place, and the release has to act on the
// version shown at that moment.
TEST_F(VersionButtons, APressAtALocalBuildsStartActsOnReleaseAndThePanelKeepsItsWidgets)
{
    // The version a local build makes, held already, as a save's upload has it.
    auto building = container.watch(sync::composableVersionStateControllerProvider, std::int64_t{200});
    // Version 200 is loaded and synced before the panel opens, so the switch to it finds its data
    // in place.
    building->load(entity::NetworkFirstWebsocketEager{}, false);
    ASSERT_TRUE(waitUntil([&] { return building->state().isSynced(); }, 15s));
    SceneDetailInfo* info = openPanel();
    ASSERT_NE(info, nullptr);
    ASSERT_TRUE(actionReads(info, QStringLiteral("Download")));
    auto* detail = qobject_cast<SceneDetail*>(tab->top());
    ASSERT_NE(detail, nullptr);
    // A QPointer turns null when its object is destroyed. That lets the later checks tell a kept
    // widget from a replaced one, where a plain pointer would dangle.
    const QPointer<SceneDetailInfo> panel(info);
    const QPointer<SceneDetailHeaderButton> button(action(info));
    const QPointer<OpenButton> open(openButton(info));
    const QPointer<QWidget> pressed(button->button());

    // Pressed on version 201; the build starts before the release.
    pressAt(window, pressed);
    // The marker is set under 100 with version 200, and the panel follows it to that version.
    // Clearing it later takes the 100 alone and brings 201 back.
    sync::LocalBuildingMarker::set(container, 100, 200);
    ASSERT_TRUE(waitUntil([&] { return detail->versioned()->versionId() == 200; }, 15s));
    settle();
    ASSERT_TRUE(panel && button && open && pressed) << "the panel and its buttons stay";
    EXPECT_EQ(detail->versioned()->infoPanel(), panel.data());
    EXPECT_EQ(panel->versionId(), 200);
    // Both versions read Download, so the label cannot show whether the button was kept. The
    // comparison of the inner button with the pressed one does that.
    EXPECT_EQ(button->label(), QStringLiteral("Download"));
    EXPECT_EQ(button->button(), pressed.data());
    EXPECT_TRUE(pressed->isVisible());
    shot("panel-local-build-started");
    // Released on the button where it is now (the row lays its right part
    // out again for the new version).
    releaseAt(window, pressed->mapTo(&window, pressed->rect().center()));
    // Watches the download of version 200, though the press began while 201 was shown.
    auto download = container.watch(sync::composableVersionDownloadStateControllerProvider, std::int64_t{200});
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto* s = building->state().synced();
            // Either answer proves that the download started: a short one can begin and end
            // between two polls, and then only the downloaded flag still tells of it.
            return download->state().downloading() != nullptr || (s != nullptr && s->downloaded);
        },
        30s))
        << "the release downloads the version shown: " << download->state().toString().substr(0, 300);

    // The build ends: the same panel shows the latest version again.
    sync::LocalBuildingMarker::clear(container, 100);
    ASSERT_TRUE(waitUntil([&] { return detail->versioned()->versionId() == 201; }, 15s));
    settle();
    ASSERT_TRUE(panel && button && open);
    EXPECT_EQ(detail->versioned()->infoPanel(), panel.data());
    EXPECT_EQ(panel->versionId(), 201);
    // Still Download for 201: the click that was pressed on it fetched 200 instead and left 201
    // untouched.
    EXPECT_TRUE(actionReads(info, QStringLiteral("Download"))) << button->label().toStdString();
    // What version 200 fetched is in place before the fixture goes.
    waitUntil([&] { return download->state().downloading() == nullptr; }, 30s);
}

// Records what a view shows each time the event loop hands out a posted
// call, a timer or a finished worker's answer, so a state that lasts only
// until the next of them is seen as well.
class ShownSampler final : public QObject {
public:
    // The first value is read before the filter is installed, so the list is not empty when
    // eventFilter looks at its last entry. The reader is called at once, so whatever it refers to
    // must be ready by then and has to outlive the sampler.
    explicit ShownSampler(std::function<QString()> read) : m_read(std::move(read))
    {
        m_seen.push_back(m_read());
        qApp->installEventFilter(this);
    }
    // Taken off the application before the members go, so no later event reaches a reader that no
    // longer exists.
    ~ShownSampler() override { qApp->removeEventFilter(this); }
    const QStringList& seen() const { return m_seen; }

protected:
    // An application filter runs before the event reaches its receiver, so each reading shows what
    // the earlier events left on screen. Passing the event to the base class lets it go on to its
    // receiver as usual.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::MetaCall || type == QEvent::Timer || type == QEvent::FutureCallOut) {
            const QString now = m_read();
            // Equal readings in a row are stored once, but a return to an old value counts again.
            // Readings A, A, B, A are kept as A, B, A, so a short flicker stays visible even when
            // the view ends where it began.
            if (m_seen.back() != now) {
                m_seen.push_back(now);
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<QString()> m_read;
    QStringList m_seen;
};

// Both lookups run again after a change to the version. While they do, the view should keep its
// last answer and not blink to an empty label or inactive cards; polling could miss that, so the
// sampler watches the events.
TEST_F(VersionButtons, TheOpenButtonAndTheFileCardsKeepTheirAnswerWhileTheyLookAgain)
{
    SceneDetailInfo* info = openPanel();
    ASSERT_NE(info, nullptr);
    downloadAndExtract(info);
    ASSERT_TRUE(openReads(info, QStringLiteral("Open"), 15s)) << openButton(info)->label().toStdString();
    auto* detail = qobject_cast<SceneDetail*>(tab->top());
    ASSERT_NE(detail, nullptr);
    QTest::mouseClick(detail->versioned()->tabBar()->tab(2), Qt::LeftButton);
    // Filled in by the wait below, since the tab's content can still be of another kind or have no
    // cards after the click. The first card must be active, or the starting picture would be taken
    // before the lookup answered.
    SceneFilesView* files = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        files = qobject_cast<SceneFilesView*>(detail->versioned()->tabContent());
        return files != nullptr && !files->cards().empty() && files->cards().front()->isActive();
    }));
    // Puts the button and the cards into one text. "Open" with one active and one inactive card
    // gives "Open/+-", so a change in either of them makes a new entry in the sampler.
    const auto shown = [&] {
        QString cards;
        for (SceneFileCard* card : files->cards()) {
            cards += card->isActive() ? QLatin1Char('+') : QLatin1Char('-');
        }
        return openButton(info)->label() + QLatin1Char('/') + cards;
    };
    const QString before = shown();
    ShownSampler sampler(shown);

    // The version changes elsewhere: both look their files up again.
    const core::Instant updatedAt = version201()->state().data()->updatedAt;
    // The patch names no fields. The test needs only a new update time, which is enough to set off
    // both lookups, while the files stay as they were.
    service->client().patch("version", 201, core::Json::object());
    const std::pair<std::string, std::int64_t> key{"c-demo-blender-scene", 201};
    ASSERT_TRUE(waitUntil(
        [&] {
            // A new update time alone is too early, because the lookups it starts may still be
            // running. The loading flags alone are too early as well, as they are also down before
            // the change arrives.
            const auto* data = version201()->state().data();
            return data != nullptr && data->updatedAt != updatedAt
                   && !container.read(sync::blendFileExistsProvider, key)->state().loading
                   && !container.read(sync::blendFolderExistsProvider, key)->state().loading;
        },
        15s));
    settle();
    // Exactly one entry is allowed. A label that went empty for a moment would leave three: the
    // first text, the one with the empty label, and the first text again.
    EXPECT_EQ(sampler.seen(), QStringList{before}) << sampler.seen().join(QStringLiteral(" | ")).toStdString();
}

TEST_F(VersionButtons, OpenRefreshesTheAddonLaunchesOnceAndFollowsTheConnection)
{
    SceneDetailInfo* info = openPanel();
    ASSERT_NE(info, nullptr);
    downloadAndExtract(info);
    ASSERT_TRUE(openReads(info, QStringLiteral("Open"), 15s)) << openButton(info)->label().toStdString();
    EXPECT_TRUE(actionReads(info, QString())) << "downloaded and extracted: no action left";
    shot("open-ready");

    auto* button = qobject_cast<QPushButton*>(openButton(info)->control());
    ASSERT_NE(button, nullptr);
    // Two clicks in a row stand for a double click. The second must not start another Blender,
    // which the launch count of 1 checks once the button reads Opened.
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(openReads(info, QStringLiteral("Opening..."), 15s));
    shot("open-opening");
    ASSERT_TRUE(openReads(info, QStringLiteral("Opened"), 30s)) << blenderLog().join(QLatin1Char('\n')).toStdString();
    shot("open-opened");
    EXPECT_EQ(sceneLaunches(), 1) << blenderLog().join(QLatin1Char('\n')).toStdString();
    // blenderLog returns a new list at each call, so one copy is kept for the iterator found in it
    // and for the end it is compared with.
    const QStringList log = blenderLog();
    const auto launch = std::find_if(log.begin(), log.end(), [](const QString& l) {
        return l.startsWith(QStringLiteral("invocation")) && l.contains(QStringLiteral("scene.blend"));
    });
    ASSERT_NE(launch, log.end());
    // The launch line has to carry both names, since the button can read Opened only when the
    // started Blender reports back to this application.
    EXPECT_TRUE(launch->contains(QStringLiteral("QUORVEL_APP_PORT"))) << launch->toStdString();
    EXPECT_TRUE(launch->contains(QStringLiteral("QUORVEL_APP_CONNECTION_ID"))) << launch->toStdString();

    // The chip of a connected scene cannot be pressed.
    auto* chip = info->findChild<QWidget*>(QStringLiteral("versionChip"));
    ASSERT_NE(chip, nullptr);
    EXPECT_FALSE(chip->isEnabled());

    // Ending the runs breaks the connection. The button has to notice and go back to Open, with
    // the files still in place.
    for (auto* run : container.read(bridge::pluginControllerProvider)->blenderProcesses()) {
        run->terminate();
    }
    EXPECT_TRUE(openReads(info, QStringLiteral("Open"), 30s)) << openButton(info)->label().toStdString();
}

// The order matters here: the files are found and the button reads Open before the manifest is
// removed, so the click still launches and the failure comes from Blender's run and not from a
// missing scene.
TEST_F(VersionButtons, ABlenderRunThatFailsBringsThePluginErrorWithItsLog)
{
    SceneDetailInfo* info = openPanel();
    ASSERT_NE(info, nullptr);
    downloadAndExtract(info);
    ASSERT_TRUE(openReads(info, QStringLiteral("Open"), 15s));
    // A launch beside no manifest fails the add-on's checks: Blender exits with 1.
    const auto lookup = container.read(sync::blendFileExistsProvider,
                                       std::make_pair(std::string("c-demo-blender-scene"), std::int64_t{201}));
    ASSERT_TRUE(waitUntil([&] { return lookup->state().file.has_value(); }));
    fs::remove(lookup->state().file->parent_path() / "scene.yaml");
    QTest::mouseClick(qobject_cast<QPushButton*>(openButton(info)->control()), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return toastTexts().contains(QStringLiteral("Plugin Error")); }, 30s))
        << container.read(bridge::pluginControllerProvider)->state().toString() << "\n"
        << toastTexts().join(QLatin1Char('|')).toStdString() << "\n"
        << blenderLog().join(QLatin1Char('\n')).toStdString();
    settle(200ms);
    shot("open-plugin-error");
    QPushButton* full = nullptr;
    // Without a toast stack or without the button in it, full stays null and the assertion below
    // stops the test before the click.
    if (ToastStack* stack = ToastStack::of(&window)) {
        for (QPushButton* b : stack->findChildren<QPushButton*>()) {
            if (b->text() == QStringLiteral("OPEN FULL ERROR")) {
                full = b;
            }
        }
    }
    ASSERT_NE(full, nullptr);
    QTest::mouseClick(full, Qt::LeftButton);
    // The opener records what it was asked to open. The last entry has to name a file that exists,
    // as an error log that was never written would be of no use to the user.
    ASSERT_TRUE(waitUntil([&] { return !opener->opened.empty(); }));
    EXPECT_TRUE(QFile::exists(opener->opened.back())) << opener->opened.back().toStdString();
    // A failed run does not leave the button at Opening..., so the user can try again.
    EXPECT_TRUE(openReads(info, QStringLiteral("Open"), 30s));
}

// Two folders name the same scene in their manifests and both hold a scene.blend. Only the version
// in the manifest tells them apart, so a search that took the first folder would open the wrong
// one.
TEST_F(VersionButtons, WithTwoFoldersOfOneSceneTheShownVersionsFolderOpens)
{
    SceneDetailInfo* info = openPanel();
    ASSERT_NE(info, nullptr);
    downloadAndExtract(info);
    ASSERT_TRUE(openReads(info, QStringLiteral("Open"), 15s));
    const auto lookup = container.read(sync::blendFileExistsProvider,
                                       std::make_pair(std::string("c-demo-blender-scene"), std::int64_t{201}));
    ASSERT_TRUE(waitUntil([&] { return lookup->state().file.has_value(); }));
    const fs::path shown = lookup->state().file->parent_path();
    // An older folder of the same scene, listed first, holding the previous version.
    const fs::path other = shown.parent_path() / "A older copy";
    // Copied whole before its manifest is rewritten, so the other folder is a complete candidate
    // and differs in its manifest alone.
    fs::copy(shown, other, fs::copy_options::recursive);
    QFile manifest(core::toQString(other / "scene.yaml"));
    // Truncate drops the copied manifest's text, so no line of the shown version remains after the
    // shorter or longer new one. The file is closed before the panel is opened again, so the text
    // is on disk when the folders are searched.
    ASSERT_TRUE(manifest.open(QIODevice::WriteOnly | QIODevice::Truncate));
    manifest.write("composable_uid: \"c-demo-blender-scene\"\nversion_uid: \"cv-demo-scene-v1\"\nversion: \"0.0.1\"");
    manifest.close();
    // The panel is opened afresh so that it meets both folders. The old info pointer is replaced
    // straight after and must not be used in between.
    closeTab();
    info = openPanel();
    ASSERT_NE(info, nullptr);
    ASSERT_TRUE(openReads(info, QStringLiteral("Open"), 15s));
    QTest::mouseClick(qobject_cast<QPushButton*>(openButton(info)->control()), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return sceneLaunches() == 1; }, 30s));
    QString launch;
    for (const QString& line : blenderLog()) {
        if (line.startsWith(QStringLiteral("invocation")) && line.contains(QStringLiteral("scene.blend"))) {
            launch = line;
        }
    }
    // The full path is compared, because the file name is the same in both folders.
    EXPECT_TRUE(launch.contains(core::toQString(shown / "scene.blend"))) << launch.toStdString();
    EXPECT_FALSE(launch.contains(QStringLiteral("A older copy"))) << launch.toStdString();
}

// The "Building Scene" of the seed as a cloud (standard) scene, with a local
// folder of its own, as a user who opened it in Blender before has.
class StandardSceneButtons : public VersionButtons {
protected:
    // The base set-up comes first, as the scene location is read from the container and the patch
    // goes to the service. Folder and patch are both in place before a test opens the panel.
    void SetUp() override
    {
        VersionButtons::SetUp();
        const fs::path location = core::pathFromUtf8(
            container.read(core::sceneLocationControllerProvider)->state().defaultSceneLocationPath());
        folder = location / "Building Scene";
        fs::create_directories(folder);
        // Each stream is a temporary that closes at the end of its statement, so both files are
        // complete before the service is patched. The manifest names the scene's uid, which ties
        // the folder to it.
        std::ofstream(folder / "scene.yaml")
            << "composable_uid: \"c-building-scene\"\nversion_uid: \"cv-building-scene-v1\"\nversion: \"0.0.1\"";
        std::ofstream(folder / "scene.blend") << "BLENDER-v404";
        // Turns version 202 into a standard scene with nothing in its resolution or overrides,
        // which is enough for the panel to treat it as a cloud scene.
        service->client().patch("version",
                                202,
                                {{"composable_type",
                                  {{"composable_type_key", "SceneComposableType"},
                                   {"scene_type",
                                    {{"scene_type_key", "StandardComposableSceneType"},
                                     {"resolution", {{"scene", core::Json::array()}, {"nodes", core::Json::array()}}},
                                     {"overrides", core::Json::array()}}}}}});
    }
    std::shared_ptr<sync::ComposableVersionStateController> version202()
    {
        return container.read(sync::composableVersionStateControllerProvider, std::int64_t{202});
    }
    QString tooltip(SceneDetailInfo* info)
    {
        auto* b = info->findChild<QPushButton*>(QStringLiteral("versionActionButton"));
        return b != nullptr ? b->toolTip() : QStringLiteral("<none>");
    }
    fs::path folder;
};

// Follows one cloud scene through three states: building, settled, and converted on this machine.
// In the last one the action button is a disabled Cancel, while the open button works from the
// local folder without a download.
TEST_F(StandardSceneButtons, BuildSceneWhileBuildingAndSettledThenADisabledCancelAndTheDirectOpen)
{
    SceneDetailInfo* info = openPanel("c-building-scene");
    ASSERT_NE(info, nullptr);
    ASSERT_TRUE(waitUntil(
        [&] {
            // The panel can show before the patched type has arrived. Waiting for the standard
            // scene keeps the label check from reading an answer that belongs to another type.
            const auto* s = version202()->state().synced();
            return s != nullptr && s->data.composableType.standardScene() != nullptr;
        },
        15s))
        << version202()->state().toString().substr(0, 300);
    // Still building in the cloud: a cloud scene offers the conversion, not a cancel.
    ASSERT_TRUE(actionReads(info, QStringLiteral("Build Scene"))) << action(info)->label().toStdString();
    EXPECT_TRUE(action(info)->actionEnabled());
    EXPECT_EQ(tooltip(info), QString());
    EXPECT_NE(shownChild(info, QStringLiteral("versionUpdatedInfo")), nullptr)
        << "a building cloud scene shows its chip and time";
    settle(200ms);
    shot("action-build-scene-building");

    // The label is Build Scene before and after this change, so the wait goes by the tooltip,
    // which was empty while the scene was building.
    service->client().patch("version", 202, {{"status", {{"status_type", "DefaultComposableVersionStatus"}}}});
    ASSERT_TRUE(waitUntil([&] { return tooltip(info).startsWith(QStringLiteral("Converts a cloud scene")); }, 15s))
        << tooltip(info).toStdString();
    EXPECT_EQ(tooltip(info),
              QStringLiteral("Converts a cloud scene into a blender scene. Takes and renders will be "
                             "rooted to the latest version of the scene."));
    EXPECT_EQ(action(info)->label(), QStringLiteral("Build Scene"));
    EXPECT_TRUE(openReads(info, QString())) << "a settled cloud version is neither downloaded nor extracted";

    // The conversion runs on this machine while the service holds its answer.
    qh::test::LogCapture log("open_button");
    // Held before the click, so the conversion stays unanswered while the button states, the
    // launch and the log are checked.
    service->client().holdNext("/composable-api/v2/composable-versions/create", 12000);
    QTest::mouseClick(action(info)->button(), Qt::LeftButton);
    // Once the click takes hold, the version is in a state that is neither the first kind nor a
    // synced one. Both are ruled out, so a mere reload does not pass for the conversion.
    ASSERT_TRUE(
        waitUntil([&] { return version202()->state().index() != 0 && version202()->state().synced() == nullptr; }, 15s))
        << version202()->state().toString().substr(0, 200);
    ASSERT_TRUE(actionReads(info, QStringLiteral("Cancel"), 15s)) << action(info)->label().toStdString();
    // Unlike the Cancel of a download, this one cannot be pressed.
    EXPECT_FALSE(action(info)->actionEnabled());
    ASSERT_TRUE(openReads(info, QStringLiteral("Open"), 15s)) << openButton(info)->label().toStdString();
    settle(200ms);
    shot("action-local-build");
    QTest::mouseClick(qobject_cast<QPushButton*>(openButton(info)->control()), Qt::LeftButton);
    ASSERT_TRUE(openReads(info, QStringLiteral("Opening..."), 15s));
    ASSERT_TRUE(waitUntil([&] { return sceneLaunches() == 1; }, 30s))
        << blenderLog().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(log.contains(core::LogLevel::info, "opening blender scene after extract"));
    // The capture began before the click, so a refresh at any point up to the launch would be
    // found here.
    EXPECT_FALSE(log.contains(core::LogLevel::info, "refreshLinkPluginInstalled..."))
        << "the direct open refreshes nothing";
    // The launch count was asserted to be 1 above, so this loop has a line to check and cannot
    // pass by finding none.
    for (const QString& line : blenderLog()) {
        if (line.startsWith(QStringLiteral("invocation")) && line.contains(QStringLiteral("scene.blend"))) {
            EXPECT_TRUE(line.contains(core::toQString(folder / "scene.blend"))) << line.toStdString();
        }
    }
}

// Answers one text for every key.
class OneText final : public core::RemoteConfigGetters {
public:
    explicit OneText(std::string text) : m_text(std::move(text)) {}
    // The numbers are fixed at zero because the tests using this class look at the text alone.
    double getDouble(std::string_view) const override { return 0.0; }
    std::int64_t getInt(std::string_view) const override { return 0; }
    std::string getString(std::string_view) const override { return m_text; }

private:
    std::string m_text;
};

TEST(TargetBuilderVersionHolder, TheConfiguredVersionOrOneZeroZero)
{
    using Kind = RemoteConfigStatus::Kind;
    // One case: the state of the configuration, the text it answers, the version expected from
    // them, and whether a warning is due.
    struct Row {
        Kind kind;
        const char* text;
        core::SemVer expected;
        bool warned;
    };
    // Before the configuration is initialised its text is ignored and 1.0.0 is used without a
    // warning, even for a valid "5.0.0". After that, a text that is not three numbers, such as "",
    // "4.4" or "a.b.c", also gives 1.0.0 but is warned about.
    const std::vector<Row> rows = {
        {Kind::uninitialized, "5.0.0", {1, 0, 0}, false},
        {Kind::defaultsLoaded, "4.4.3", {4, 4, 3}, false},
        {Kind::loaded, "4.5.1", {4, 5, 1}, false},
        {Kind::loaded, "", {1, 0, 0}, true},
        {Kind::loaded, "4.4", {1, 0, 0}, true},
        {Kind::defaultsLoaded, "a.b.c", {1, 0, 0}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // Made anew for each row, so a warning from one row cannot count for the next.
        qh::test::LogCapture log("scene_detail_header_button");
        RemoteConfigStatus status;
        status.kind = row.kind;
        EXPECT_EQ(targetBuilderVersionOf(status, OneText(row.text)), row.expected);
        EXPECT_EQ(log.contains(core::LogLevel::warning, "target_builder_version"), row.warned);
    }
}

// The target version goes from 4.4.3 to 4.5.1 and then to the fallback 1.0.0, while the button
// keeps its label and its widget.
TEST_F(VersionButtons, TheButtonFollowsTheTargetBuilderVersionOfTheFetchedConfiguration)
{
    SceneDetailInfo* info = openPanel();
    ASSERT_NE(info, nullptr);
    ASSERT_TRUE(actionReads(info, QStringLiteral("Download")));
    // The account is signed in, as start-up tells the remote configuration.
    container.read(app::accountPhaseProvider)->set(app::AccountPhase::authenticated);
    auto port = container.read(remoteConfigPortProvider);
    ASSERT_TRUE(waitUntil([&] { return port->state().loaded(); }, 15s));
    auto target = container.read(targetBuilderVersionProvider);
    EXPECT_EQ(target->state(), (core::SemVer{4, 4, 3}));

    // The service publishes another version; a new fetch brings it to the button.
    QPointer<QWidget> before = action(info)->button();
    // The entries are published before the state is invalidated, as the fetch that follows would
    // otherwise bring back the old ones.
    service->client().hook("remote-config", {{"entries", {{"target_builder_version", "4.5.1"}}}});
    container.invalidate(app::remoteConfigStateProvider);
    ASSERT_TRUE(waitUntil([&] { return target->state() == core::SemVer{4, 5, 1}; }, 15s)) << target->state().toString();
    EXPECT_TRUE(actionReads(info, QStringLiteral("Download"))) << "no choice depends on it";
    // The earlier button is held in a QPointer, which would be null had it been destroyed, so a
    // new button could not pass as the old one.
    EXPECT_EQ(action(info)->button(), before.data()) << "the button is kept, not made again";

    qh::test::LogCapture log("scene_detail_header_button");
    // "4.5" has two parts and is not a full version. The holder falls back to 1.0.0 and does not
    // stay at the 4.5.1 it had before.
    service->client().hook("remote-config", {{"entries", {{"target_builder_version", "4.5"}}}});
    container.invalidate(app::remoteConfigStateProvider);
    ASSERT_TRUE(waitUntil([&] { return target->state() == core::SemVer{1, 0, 0}; }, 15s)) << target->state().toString();
    EXPECT_TRUE(log.contains(core::LogLevel::warning, "target_builder_version \"4.5\""));
    EXPECT_TRUE(actionReads(info, QStringLiteral("Download")));
}

class OutOfRangeBlender : public VersionButtons, public ::testing::WithParamInterface<const char*> {
protected:
    // The base SetUp reads this to set the environment, so the test's parameter becomes the
    // version Blender reports.
    const char* blenderVersion() const override { return GetParam(); }
};

TEST_P(OutOfRangeBlender, ReadsInvalidBlenderVersionAndTellsTheRange)
{
    SceneDetailInfo* info = openPanel();
    ASSERT_NE(info, nullptr);
    auto blender = container.read(blender::blenderExecutableControllerProvider);
    // The button also reads Invalid Blender Version while no Blender is known. Waiting for a found
    // one makes sure that the label speaks of the version and not of a missing program.
    ASSERT_TRUE(waitUntil([&] { return blender->state().found() != nullptr; }, 15s)) << blender->state().toString();
    ASSERT_TRUE(openReads(info, QStringLiteral("Invalid Blender Version")));
    // The button can still be pressed in this state; the click brings the toast with the accepted
    // range instead of a launch.
    QTest::mouseClick(openButton(info)->control(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        return toastTexts().contains(
            QStringLiteral("Blender version must be greater than or equal to 4.4.3 and less than 4.5.0"));
    }));
    settle(200ms);
    shot((std::string("open-invalid-") + GetParam()).c_str());
}

// The two values sit at the edges of the range: 4.4.2 is just below the lowest accepted 4.4.3, and
// 4.5.0 is the upper end, which is itself excluded.
INSTANTIATE_TEST_SUITE_P(Versions, OutOfRangeBlender, ::testing::Values("4.4.2", "4.5.0"));

} // namespace
} // namespace qh::ui::test
