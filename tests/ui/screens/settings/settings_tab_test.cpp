/*
 * Drives the Settings tab with a local service, a temporary home and a fake Blender, and checks
 * the rows' values, the dialogs they open and what those dialogs change. The fixture sets the
 * environment and provider overrides first, so a test can adjust files, versions or gates before
 * openTab() builds the tab. Storage sizes are measured on real files through a file system that
 * can be held or made to fail, and results reach the rows through the event loop, which is why
 * most checks poll. Teardown lets held measurings go before it deletes the tab and the folders.
 */
#include "app/services/storage_file_system.h"
#include "app/settings_wiring.h"
#include "blender/addon_plugin_controllers.h"
#include "blender/blender_executable_state_controller.h"
#include "blender/blender_registry.h"
#include "core/errors.h"
#include "core/files/file_system_error.h"
#include "core/files/folders.h"
#include "core/files/folders_provider.h"
#include "core/files/path_text.h"
#include "core/settings/local_settings_controller.h"
#include "core/settings/scene_location_controller.h"
#include "entity/load_policy.h"
#include "settings_fixture.h"
#include "support/run_task.h"
#include "support/service_client.h"
#include "support/temp_home.h"
#include "support/test_container.h"
#include "support/token_sources.h"
#include "sync/holders/composable_state_controller.h"
#include "ui/dialogs/dialog_host.h"
#include "ui/platform/file_pickers.h"
#include "ui/screens/settings/setting_item.h"
#include "ui/screens/settings/settings_tab.h"
#include "ui/screens/settings/storage_clear_dialog.h"
#include "ui/widgets/loading_indicator.h"
#include "ui/widgets/toast_stack.h"

#include <QPushButton>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>

namespace qh::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Bytes in a megabyte as the store is measured, 1024 * 1024. The step to gigabytes in the
// displayed text divides by 1000 instead.
constexpr double kMegabyte = 1048576.0;

// The real file system, with a measuring that waits for the test and
// deletions that fail for the names the test gives.
class GatedFileSystem final : public app::StorageFileSystem {
public:
    // Starts open: the promise is fulfilled at once, so measurings pass straight through until
    // hold() is called.
    GatedFileSystem() : m_open(m_gate.get_future().share()) { m_gate.set_value(); }

    // Holds every measuring from now until release().
    void hold()
    {
        std::lock_guard lock(m_mutex);
        // A fresh promise closes the gate for later calls only. A measuring that has already
        // copied the previous future goes on with that one.
        m_gate = std::promise<void>();
        m_open = m_gate.get_future().share();
        m_held = true;
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        // Setting a promise twice throws, so the flag makes a second release() harmless. TearDown
        // relies on this, as it releases whether or not the test held anything.
        if (m_held) {
            m_gate.set_value();
            m_held = false;
        }
    }
    void failRemoveOf(std::string name)
    {
        std::lock_guard lock(m_mutex);
        m_failRemove.insert(std::move(name));
    }

    std::uint64_t folderBytes(const fs::path& folder) const override
    {
        // The future is copied under the lock but waited on outside it. Waiting with the mutex
        // held would block release(), which needs the same mutex to open the gate.
        std::shared_future<void> open;
        {
            std::lock_guard lock(m_mutex);
            open = m_open;
        }
        open.wait();
        return StorageFileSystem::folderBytes(folder);
    }
    void remove(const fs::path& path) override
    {
        {
            std::lock_guard lock(m_mutex);
            // Matches the file name alone, not the full path, and throws before anything is
            // deleted, so the file stays on disk. The message is what the error toast is later
            // expected to show.
            if (m_failRemove.count(core::toUtf8(path.filename()))) {
                throw core::FileSystemError("cannot delete " + core::toUtf8(path.filename()));
            }
        }
        StorageFileSystem::remove(path);
    }

private:
    mutable std::mutex m_mutex;
    std::promise<void> m_gate;
    std::shared_future<void> m_open;
    bool m_held = false;
    std::set<std::string> m_failRemove;
};

class FixedPickers final : public ui::FilePickers {
public:
    // What pickFolder() answers; left empty, it plays a picker that was cancelled.
    std::optional<QString> folder;
    int folderAsks = 0;
    QCoro::Task<std::optional<QString>> pickFile(QWidget*, QString, QStringList) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> pickFolder(QWidget*, QString) override
    {
        ++folderAsks;
        co_return folder;
    }
};

// Flattens the labels of every toast into one list, so a title and its message become separate
// entries and a test can look for either.
QStringList toastTexts(ui::ToastStack& stack)
{
    QStringList texts;
    for (ui::Toast* toast : stack.toasts()) {
        for (QLabel* l : toast->findChildren<QLabel*>()) {
            texts << l->text();
        }
    }
    return texts;
}

class SettingsTabTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // Configuration goes to the temporary home and the add-on index to the local service, so
        // the user's own settings are not touched. ScopedEnv puts the old values back when the
        // fixture is destroyed.
        env.set("XDG_CONFIG_HOME", QByteArray::fromStdString(core::toUtf8(home.sub("config"))));
        env.set("QUORVEL_ADDON_REPOSITORY_URL", (service.baseUrl() + QStringLiteral("/addons")).toUtf8());
        env.set("FAKE_BLENDER_STATE", QByteArray::fromStdString(core::toUtf8(home.path() / "blender_state.json")));
        blenderOnPath(false);
        useFolders(container, home);
        useMemoryPreferences(container);
        app::installSettingsWiring(container);
        // The container owns the file system; the plain pointer kept here lets tests hold
        // measurings and choose failing names.
        container.overrideWith(app::storageFileSystemProvider, [this](core::Ref&) {
            auto f = std::make_unique<GatedFileSystem>();
            files = f.get();
            return f;
        });
        container.overrideWith(ui::filePickersProvider, [this](core::Ref&) {
            auto p = std::make_unique<FixedPickers>();
            pickers = p.get();
            return p;
        });
        // Runs both factories now. Otherwise a test that calls files->hold() before opening the
        // tab, and TearDown as well, would go through a null pointer.
        container.read(app::storageFileSystemProvider);
        container.read(ui::filePickersProvider);
    }

    void TearDown() override
    {
        // Must come first: a test that stopped while measurings were held would leave a worker
        // blocked in folderBytes() for good.
        files->release();
        // The tab is a child of the window but is deleted here, while the container it was built
        // with is still there. Qt takes it off the parent's list, so it is not deleted twice.
        delete tab;
        UiTest::TearDown();
        // Measurings still on a worker finish before the folders go.
        QTest::qWait(50);
    }

    // Blender is looked for in the stand-in's folder or in an empty one: a
    // Blender installed on the machine never counts.
    void blenderOnPath(bool on)
    {
        // The macro is joined to ":" as adjacent string literals, so it must be a literal itself.
        // Switched on, PATH becomes the fake's folder followed by /usr/bin:/bin; switched off,
        // only the latter two remain.
        env.set("PATH", (on ? QByteArray(QH_FAKE_BLENDER_DIR ":") : QByteArray()) + "/usr/bin:/bin");
        useBlenderOnPath(container, on ? std::string(QH_FAKE_BLENDER_DIR) : core::toUtf8(home.sub("no-blender")));
    }

    ui::SettingsTab* openTab()
    {
        tab = new ui::SettingsTab(container, &window);
        tab->setGeometry(window.rect());
        tab->lower(); // under the dialog host and the toasts
        tab->show();
        return tab;
    }
    // Rows are looked up by their shown title. value() uses the result unchecked, so the title
    // must match an existing row.
    ui::SettingItem* row(const char* title) { return tab->view()->row(QString::fromUtf8(title)); }
    QString value(const char* title) { return row(title)->value(); }
    // Runs the event loop until the row reads as expected; false means the time ran out.
    bool waitValue(const char* title, const QString& expected, std::chrono::milliseconds timeout = 15s)
    {
        return QTest::qWaitFor([&] { return value(title) == expected; }, int(timeout.count()));
    }

    fs::path depsFolder() { return container.read(core::foldersProvider)->depsPath(); }
    // A sparse file, so a store of a gigabyte costs no disk.
    void storeFileOfMegabytes(const char* name, double megabytes)
    {
        const fs::path file = depsFolder() / name;
        std::ofstream(file).close();
        // Rounded up to whole bytes: 999.999 megabytes is 1048574951.424 bytes, so the file gets
        // 1048574952, which still reads as 1000.00Mb.
        fs::resize_file(file, static_cast<std::uintmax_t>(std::ceil(megabytes * kMegabyte)));
    }

    // Clicks a row and returns the dialog it opens, or null if none appears within 15 seconds or
    // it does not settle. Not for rows expected to open nothing, which would sit out the whole
    // timeout.
    ui::DialogRoute* press(const char* title)
    {
        const std::size_t before = host().openRoutes().size();
        QTest::mouseClick(row(title), Qt::LeftButton);
        if (!QTest::qWaitFor([&] { return host().openRoutes().size() > before; }, 15000)) {
            return nullptr;
        }
        // The count grew, so the newest route is the last one.
        ui::DialogRoute* route = host().openRoutes().back();
        return settled(route) ? route : nullptr;
    }
    static QPushButton* button(ui::DialogRoute* route, const char* label)
    {
        // Finds hidden buttons too, so a non-null result does not mean the user can see it; pair
        // it with visible() for that.
        return findNamed<QPushButton>(route->page(), QString::fromUtf8(label));
    }
    static bool visible(QWidget* w) { return w != nullptr && w->isVisible(); }

    // Members are destroyed in reverse order, so the old environment returns only after the
    // service and the temporary home are gone.
    ScopedEnv env;
    TempHome home;
    LocalServiceRun service;
    GatedFileSystem* files = nullptr;
    FixedPickers* pickers = nullptr;
    ui::SettingsTab* tab = nullptr;
};

// The limit is exclusive and the unit is chosen before rounding: 999.999 and 1000.0 both read
// 1000.00Mb, while 1000.5 is divided by 1000 to 1.0005 and reads 1.00Gb. Likewise 1523.4 gives
// 1.5234, shown as 1.52Gb.
TEST_F(SettingsTabTest, SizesAreWrittenInMegabytesUpToAThousandThenInGigabytes)
{
    const struct {
        double megabytes;
        const char* text;
    } cases[] = {{0.0, "0.00Mb"},
                 {12.0, "12.00Mb"},
                 {999.999, "1000.00Mb"},
                 {1000.0, "1000.00Mb"},
                 {1000.5, "1.00Gb"},
                 {1523.4, "1.52Gb"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ui::storageSizeText(c.megabytes), QString::fromUtf8(c.text));
    }
}

TEST_F(SettingsTabTest, TheStoreIsMeasuredEachTimeTheTabShows)
{
    storeFileOfMegabytes("a.blend", 999.999);
    openTab();
    ASSERT_TRUE(waitValue("Dependencies Storage", QStringLiteral("1000.00Mb")))
        << value("Dependencies Storage").toStdString();
    EXPECT_TRUE(waitValue("Network Cache", QStringLiteral("0.00Mb"))) << value("Network Cache").toStdString();
    shot(window, QStringLiteral("settings_storage_1000mb"));

    // The first file has to go, as the size is a sum: both together would be 2000.499 megabytes
    // and read 2.00Gb.
    fs::remove(depsFolder() / "a.blend");
    storeFileOfMegabytes("b.blend", 1000.5);
    // Nothing tells the tab that the files changed; being shown again is what starts the new
    // measuring.
    tab->hide();
    tab->show();
    ASSERT_TRUE(waitValue("Dependencies Storage", QStringLiteral("1.00Gb")))
        << value("Dependencies Storage").toStdString();
    shot(window, QStringLiteral("settings_storage_1gb"));
}

TEST_F(SettingsTabTest, HubVersionWhileLoadingWhenFailedAndWhenKnown)
{
    SettablePackageInfo* info = nullptr;
    // Has to be in place before openTab(), since building the tab is what reads the provider and
    // fills in the pointer. No lookup is set yet, which gives the loading text.
    container.overrideWith(ui::packageInfoPortProvider, [&info](core::Ref&) {
        auto p = std::make_unique<SettablePackageInfo>();
        info = p.get();
        return p;
    });
    openTab();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(value("Hub Version"), QStringLiteral("Loading..."));
    shot(window, QStringLiteral("settings_hub_version_loading"));

    ui::PackageInfoLookup failed;
    failed.kind = ui::PackageInfoLookup::Kind::failed;
    failed.error = "no package information";
    info->set(failed);
    EXPECT_EQ(value("Hub Version"), QStringLiteral("Error"));
    shot(window, QStringLiteral("settings_hub_version_error"));

    info->set(packageLoaded("1.4.2", "120"));
    EXPECT_EQ(value("Hub Version"), QStringLiteral("1.4.2 (120)"));
    EXPECT_FALSE(row("Hub Version")->pressable());
}

TEST_F(SettingsTabTest, WithoutBlenderEveryBlenderRowSaysSoAndTheLinkRowOffersTheInstall)
{
    openTab();
    auto blender = container.read(blender::blenderExecutableControllerProvider);
    // Waits for the search to end, so the checks below see its outcome and not a value from while
    // it was running.
    ASSERT_TRUE(waitUntil([&] { return blender->state() == blender::BlenderExecutableState::notFound(); }));
    EXPECT_TRUE(waitValue("Link Plugin Version", QStringLiteral("Not Installed")));
    EXPECT_TRUE(waitValue("Asset Prep Plugin Version", QStringLiteral("Not Installed")));
    EXPECT_EQ(value("Blender Executable"), QStringLiteral("Not found"));
    EXPECT_EQ(row("Blender Executable")->actionText(), QString());
    EXPECT_EQ(value("Blender Addons Path"), QStringLiteral("Not found"));
    // The wiring's own package information.
    EXPECT_EQ(value("Hub Version"), ui::versionText(core::packageInfo()));
    shot(window, QStringLiteral("settings_without_blender"));

    ui::DialogRoute* route = press("Link Plugin Version");
    ASSERT_NE(route, nullptr);
    EXPECT_TRUE(showsText(route->page(), QStringLiteral("Blender Extension Required")));
    shot(window, QStringLiteral("settings_without_blender_install_dialog"));
    clickBarrier(route);
    EXPECT_TRUE(allClosed());
}

TEST_F(SettingsTabTest, WithBlenderOnPathTheRowsShowItAndEachAddonActionFollowsItsState)
{
    blenderOnPath(true);
    // The fake Blender takes its add-on versions from the environment, so they are set before the
    // tab opens and the rows ask for them.
    env.set("FAKE_BLENDER_LINK_VERSION", "1.2.0");       // the index's version
    env.set("FAKE_BLENDER_ASSET_PREP_VERSION", "1.0.0"); // older than the index's 1.0.3
    openTab();
    auto blender = container.read(blender::blenderExecutableControllerProvider);
    ASSERT_TRUE(waitUntil([&] { return blender->state().found() != nullptr; }, 15s)) << blender->state().toString();
    // A copy, so the comparison at the end of the test is with the earlier value and not with the
    // live state itself.
    const blender::BlenderFound found = *blender->state().found();
    ASSERT_TRUE(waitValue("Link Plugin Version", QStringLiteral("1.2.0")));
    ASSERT_TRUE(waitValue("Asset Prep Plugin Version", QStringLiteral("Outdated (1.0.0)")));
    EXPECT_EQ(value("Blender Executable"), QString::fromStdString(found.executablePath));
    EXPECT_EQ(row("Blender Executable")->actionText(), QStringLiteral("4.4.3"));
    ASSERT_TRUE(found.addonsPath.has_value());
    EXPECT_EQ(value("Blender Addons Path"), QString::fromStdString(*found.addonsPath));
    shot(window, QStringLiteral("settings_with_blender"));

    // Up to date: the refresh runs and nothing opens.
    auto link = container.read(blender::quorvelLinkPluginControllerProvider);
    bool refreshed = false;
    // The row reads 1.2.0 both before and after the refresh, so its text alone proves nothing. The
    // handler remembers that the loading state was passed through, however briefly.
    QObject::connect(link.get(), &core::StateHolderBase::changed, &window, [&] {
        refreshed = refreshed || std::holds_alternative<blender::AddonLoading>(link->state().value);
    });
    // A plain click instead of press(), because no dialog should come.
    QTest::mouseClick(row("Link Plugin Version"), Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return refreshed && value("Link Plugin Version") == QStringLiteral("1.2.0"); }, 15000));
    // Leaves time for a dialog that would open late, so the empty list means something.
    QTest::qWait(100);
    EXPECT_TRUE(host().openRoutes().empty());

    // Outdated: the update dialog.
    ui::DialogRoute* route = press("Asset Prep Plugin Version");
    ASSERT_NE(route, nullptr);
    EXPECT_TRUE(showsText(route->page(), QStringLiteral("Asset Preparation Extension Outdated")));
    shot(window, QStringLiteral("settings_with_blender_update_dialog"));
    clickBarrier(route);
    ASSERT_TRUE(allClosed());

    // The Blender row asks "Set Blender Path"; closing it beside the dialog keeps the choice.
    route = press("Blender Executable");
    ASSERT_NE(route, nullptr);
    EXPECT_TRUE(showsText(route->page(), QStringLiteral("Set Blender Path")));
    clickBarrier(route);
    ASSERT_TRUE(allClosed());
    QTest::qWait(50);
    EXPECT_EQ(*blender->state().found(), found);
}

TEST_F(SettingsTabTest, TheCacheDialogIsBusyUntilTheSizeIsKnown)
{
    // Held before the tab opens, because showing the tab starts the measuring and the size could
    // otherwise arrive before the "-" is checked.
    files->hold();
    openTab();
    EXPECT_EQ(value("Dependencies Storage"), QStringLiteral("-"));
    ui::DialogRoute* route = press("Dependencies Storage");
    ASSERT_NE(route, nullptr);
    auto* page = qobject_cast<ui::StorageClearPage*>(route->page());
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(showsText(page, QStringLiteral("Delete Dependency Cache")));
    // Nothing is being deleted here; the busy page shows this text while it merely waits for the
    // size.
    EXPECT_TRUE(showsText(page, QStringLiteral("Clearing Dependencies Cache...")));
    EXPECT_TRUE(visible(page->findChild<ui::LoadingIndicator*>()));
    EXPECT_FALSE(visible(button(route, "Delete")));
    EXPECT_FALSE(visible(button(route, "Cancel")));
    shot(window, QStringLiteral("settings_deps_dialog_busy"));

    // Only opens the gate. The size still has to travel from the worker through the event loop,
    // hence the polling below.
    files->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return visible(button(route, "Delete")); }, 5000));
    EXPECT_TRUE(visible(button(route, "Cancel")));
    EXPECT_TRUE(showsText(page, QStringLiteral("This cache contains files used to open scenes in Blender.")));
    EXPECT_FALSE(visible(page->findChild<ui::LoadingIndicator*>()));
    // Checked without waiting: by the time the dialog offers its buttons, the row must have the
    // size as well.
    EXPECT_EQ(value("Dependencies Storage"), QStringLiteral("0.00Mb"));
    shot(window, QStringLiteral("settings_deps_dialog"));

    button(route, "Cancel")->click();
    EXPECT_TRUE(allClosed());

    route = press("Network Cache");
    ASSERT_NE(route, nullptr);
    EXPECT_TRUE(showsText(route->page(), QStringLiteral("Delete Network Cache")));
    EXPECT_TRUE(
        showsText(route->page(), QStringLiteral("This cache contains data used to speed up the loading of feeds.")));
    shot(window, QStringLiteral("settings_network_dialog"));
    clickBarrier(route);
    EXPECT_TRUE(allClosed());
}

TEST_F(SettingsTabTest, AFailedClearClosesItsDialogAndShowsTheError)
{
    storeFileOfMegabytes("kept.blend", 3.0);
    storeFileOfMegabytes("gone.blend", 2.0);
    // Only one of the two files refuses to go. The final 3.00Mb out of 5.00Mb shows that the other
    // was deleted all the same.
    files->failRemoveOf("kept.blend");
    openTab();
    ASSERT_TRUE(waitValue("Dependencies Storage", QStringLiteral("5.00Mb")));
    ui::DialogRoute* route = press("Dependencies Storage");
    ASSERT_NE(route, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return visible(button(route, "Delete")); }, 5000));
    button(route, "Delete")->click();
    // The dialog closes on failure too; the error is left to the toast.
    ASSERT_TRUE(allClosed());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !toasts().toasts().empty(); }, 5000));
    const QStringList texts = toastTexts(toasts());
    EXPECT_TRUE(texts.contains(QString::fromUtf8(ui::kStorageClearErrorTitle)))
        << texts.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("cannot delete kept.blend")))
        << texts.join(QStringLiteral(" | ")).toStdString();
    // Measured again after the clear stopped: what stays is what is shown.
    EXPECT_TRUE(waitValue("Dependencies Storage", QStringLiteral("3.00Mb")));
    QTest::qWait(600); // the toast's entrance
    shot(window, QStringLiteral("settings_deps_clear_failed"));
}

TEST_F(SettingsTabTest, AClearRebuildsAnOpenComposableHolder)
{
    auto tokens = std::make_shared<FixedIdTokenSource>(service.client().creatorIdToken());
    useRestService(container, service.baseUrl(), tokens);
    // Watched and loaded before the clear, so there is a synced holder for the clear to replace.
    auto composable = container.watch(sync::composableStateControllerProvider, std::int64_t{100});
    composable->load(entity::CacheFirstNetworkFallback{});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Each poll moves the test clock on by 50 ms, so work that waits on that clock gets
            // its turn.
            clock->advance(50ms);
            return composable->state().isSynced();
        },
        15000));
    // Kept for its address only. The clear may destroy this holder, so the pointer must not be
    // dereferenced afterwards.
    const sync::ComposableStateController* before = composable.get();

    storeFileOfMegabytes("scene.tar_zst", 4.0);
    openTab();
    ASSERT_TRUE(waitValue("Dependencies Storage", QStringLiteral("4.00Mb")));
    ui::DialogRoute* route = press("Dependencies Storage");
    ASSERT_NE(route, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return visible(button(route, "Delete")); }, 5000));
    button(route, "Delete")->click();
    ASSERT_TRUE(allClosed());
    EXPECT_TRUE(waitValue("Dependencies Storage", QStringLiteral("0.00Mb")));
    // is_empty() throws on a missing path, so this also requires that the clear empties the folder
    // without removing it.
    EXPECT_TRUE(fs::is_empty(depsFolder()));
    EXPECT_TRUE(toasts().toasts().empty());

    // The watch follows the holder built anew, which starts over without an error.
    EXPECT_NE(composable.get(), before);
    EXPECT_FALSE(composable->state().isSynced());
    // error() gives a pointer to an optional: non-null means the state has a place for an error,
    // and the empty optional means that nothing failed.
    const auto* failure = composable->state().error();
    ASSERT_NE(failure, nullptr);
    EXPECT_FALSE(failure->has_value());
}

TEST_F(SettingsTabTest, TheSceneLocationDialogDismissedManualAndAuto)
{
    openTab();
    auto location = container.read(core::sceneLocationControllerProvider);
    const QString automatic = core::toQString(container.read(core::foldersProvider)->scenesFolder());
    ASSERT_TRUE(waitValue("Default Scene Location", automatic)) << value("Default Scene Location").toStdString();

    // Dismissed: nothing changes, no folder is asked for.
    ui::DialogRoute* route = press("Default Scene Location");
    ASSERT_NE(route, nullptr);
    EXPECT_TRUE(showsText(route->page(), QStringLiteral("Set Default Scene Location")));
    EXPECT_NE(button(route, "Manual"), nullptr);
    EXPECT_NE(button(route, "Auto"), nullptr);
    shot(window, QStringLiteral("settings_scene_location_dialog"));
    const core::SceneLocationState was = location->state();
    clickBarrier(route);
    ASSERT_TRUE(allClosed());
    // The dialog's answer is handled after it closes, so a wrong change gets time to show before
    // the state is compared.
    QTest::qWait(50);
    EXPECT_EQ(location->state(), was);
    EXPECT_EQ(pickers->folderAsks, 0);

    // Manual, with the picker cancelled: nothing changes either.
    route = press("Default Scene Location");
    ASSERT_NE(route, nullptr);
    // The picker's folder is still unset, so this choice ends as a cancelled pick.
    button(route, "Manual")->click();
    ASSERT_TRUE(allClosed());
    // The picker is asked only after the dialog's answer has been handled, so the count is polled.
    // It also proves that Manual reached the picker, which an unchanged state alone would not.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pickers->folderAsks == 1; }, 2000));
    QTest::qWait(50);
    EXPECT_EQ(location->state(), was);

    // Manual with a folder.
    const QString picked = core::toQString(home.sub("picked"));
    // Set before the press, as the picker returns whatever the field holds when it is asked.
    pickers->folder = picked;
    route = press("Default Scene Location");
    ASSERT_NE(route, nullptr);
    button(route, "Manual")->click();
    ASSERT_TRUE(waitValue("Default Scene Location", picked));
    ASSERT_TRUE(allClosed());
    EXPECT_EQ(location->state(), (core::SceneLocationState{core::SceneLocationUserSelected{picked.toStdString()}}));
    shot(window, QStringLiteral("settings_scene_location_manual"));

    // Auto: back to the automatic folder, the picked one forgotten.
    route = press("Default Scene Location");
    ASSERT_NE(route, nullptr);
    button(route, "Auto")->click();
    ASSERT_TRUE(waitValue("Default Scene Location", automatic));
    // The automatic state carries its folder as well, so kind and path are both compared.
    EXPECT_EQ(location->state(), (core::SceneLocationState{core::SceneLocationAuto{automatic.toStdString()}}));
    const auto* settings = container.read(core::localSettingsStateProvider)->state().initialized();
    ASSERT_NE(settings, nullptr);
    // The stored setting is cleared rather than overwritten with the automatic path, so an absent
    // value is what stands for automatic.
    EXPECT_EQ(settings->sceneLocationPath, std::nullopt);
}

} // namespace
} // namespace qh::test
