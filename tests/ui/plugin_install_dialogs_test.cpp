/*
 * Opens the four Blender extension dialogs in a test window and checks their titles, buttons and
 * what they copy. One test drives each dialog through idle, installing and error by setting the
 * run holder that the dialog follows, without starting an install. The other two press real
 * buttons: one lets an install fail and copies the reason, the other copies the repository
 * address. The fixture puts its replacements into the container before a dialog is shown, because
 * dialog and test read the same providers from it.
 */
#include "blender/addon_plugin_controllers.h"
#include "blender/blender_registry.h"
#include "core/settings/in_memory_preferences.h"
#include "core/settings/local_settings_controller.h"
#include "core/settings/preferences_source.h"
#include "screenshot.h"
#include "ui/dialogs/plugin_install_dialogs.h"
#include "ui/widgets/dialog_button.h"
#include "ui_fixture.h"

#include <QLabel>
#include <QPushButton>

namespace qh::test {
namespace {

using blender::PluginInstallState;

// No Blender anywhere: an install ends at once with "No Blender executable path found".
class NoBlenderRegistry final : public blender::BlenderRegistry {
public:
    // Both lookups throw the key-not-found error instead of returning something empty: this
    // registry says that the key itself is absent.
    std::vector<std::string> valueNames(const std::string&) const override
    {
        throw blender::RegistryError(blender::kRegistryKeyNotFound);
    }
    std::optional<std::string> defaultValue(const std::string&) const override
    {
        throw blender::RegistryError(blender::kRegistryKeyNotFound);
    }
};

// Gives each test in-memory preferences, a registry without Blender and a fixed repository
// address, and finds buttons by the label they show at the moment.
class PluginDialogsTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // The variable belongs to the whole process, so TearDown removes it again. The copy test
        // expects exactly this text on the clipboard.
        qputenv("QUORVEL_ADDON_REPOSITORY_URL", "https://addons.example.com/blender");
        container.overrideWith(core::preferencesSourceProvider, [](core::Ref&) {
            return std::make_unique<core::PreferencesSource>(std::make_shared<core::InMemoryPreferences>());
        });
        container.overrideWith(blender::blenderRegistryProvider,
                               [](core::Ref&) { return std::make_unique<NoBlenderRegistry>(); });
    }
    void TearDown() override
    {
        qunsetenv("QUORVEL_ADDON_REPOSITORY_URL");
        UiTest::TearDown();
    }
    QPushButton* button(ui::DialogRoute* route, const QString& label)
    {
        // A button's label changes with the install state, so the same button is found under
        // different texts. The result is null when no button has the label right now, which one
        // test uses as its waiting condition.
        for (auto* b : route->page()->findChildren<QPushButton*>()) {
            if (b->text() == label) {
                return b;
            }
        }
        return nullptr;
    }
};

struct DialogCase {
    const char* name;
    ui::DialogRoute* (*show)(QWidget*);
    // The run whose state the dialog shows. An install dialog and its update dialog share one, so
    // the second of a pair must open idle although the first ended in error.
    const core::Provider<blender::PluginInstallRunHolder>* run;
    const char* title;
    const char* action;
};

TEST_F(PluginDialogsTest, EveryDialogInEveryInstallState)
{
    const DialogCase cases[] = {
        {"install_link",
         &ui::InstallLinkPluginDialog::show,
         &blender::installingLinkPluginProvider,
         "Blender Extension Required",
         "Auto Install"},
        {"update_link",
         &ui::UpdateLinkPluginDialog::show,
         &blender::installingLinkPluginProvider,
         "Link Extension Outdated",
         "Auto Update"},
        {"install_asset_prep",
         &ui::InstallAssetPrepPluginDialog::show,
         &blender::installingAssetPrepPluginProvider,
         "Blender Extension Required",
         "Auto Install"},
        {"update_asset_prep",
         &ui::UpdateAssetPrepPluginDialog::show,
         &blender::installingAssetPrepPluginProvider,
         "Asset Preparation Extension Outdated",
         "Auto Update"},
    };
    for (const DialogCase& c : cases) {
        // Both install dialogs have the same title and action, so the name is what tells their
        // failures apart.
        SCOPED_TRACE(c.name);
        ui::DialogRoute* route = c.show(&window);
        ASSERT_TRUE(settled(route));
        bool titled = false;
        for (auto* l : route->page()->findChildren<QLabel*>()) {
            titled = titled || l->text() == QString::fromUtf8(c.title);
        }
        EXPECT_TRUE(titled);
        QPushButton* action = button(route, QString::fromUtf8(c.action));
        ASSERT_NE(action, nullptr);
        // The copy button is part of the page in all three states and merely hidden, so it is
        // looked up once and then judged by its visibility.
        auto* copy = route->page()->findChild<QPushButton*>(QStringLiteral("CopyErrorButton"));
        ASSERT_NE(copy, nullptr);
        EXPECT_FALSE(copy->isVisible());
        saveScreenshot(window, QStringLiteral("plugin_%1_idle").arg(QString::fromUtf8(c.name)));

        auto run = container.read(*c.run);
        // Setting the state directly starts no install, so it stays at installing until the test
        // moves it on.
        run->set(PluginInstallState::installing);
        QCoreApplication::processEvents();
        // The same button, relabelled: a press in progress outlives the state change.
        EXPECT_EQ(button(route, QStringLiteral("Installing...")), action);
        // Screen readers get the accessible name, which has to follow the visible label.
        EXPECT_EQ(action->accessibleName(), QStringLiteral("Installing..."));
        EXPECT_FALSE(copy->isVisible());
        saveScreenshot(window, QStringLiteral("plugin_%1_installing").arg(QString::fromUtf8(c.name)));
        // "Dismiss" does nothing while installing.
        button(route, QStringLiteral("Dismiss"))->click();
        QCoreApplication::processEvents();
        EXPECT_TRUE(route->isMounted());

        run->set(PluginInstallState::error);
        QCoreApplication::processEvents();
        EXPECT_EQ(button(route, QStringLiteral("Error")), action);
        EXPECT_TRUE(copy->isVisible());
        saveScreenshot(window, QStringLiteral("plugin_%1_error").arg(QString::fromUtf8(c.name)));
        // The same press that was ignored while installing closes the dialog once the run has
        // ended in error.
        button(route, QStringLiteral("Dismiss"))->click();
        EXPECT_TRUE(allClosed());
        // Lets go of the errored run before the next dialog opens.
        run.reset();
    }
}

TEST_F(PluginDialogsTest, AFailedInstallCopiesItsReason)
{
    ui::DialogRoute* route = ui::InstallLinkPluginDialog::show(&window);
    ASSERT_TRUE(settled(route));
    button(route, QStringLiteral("Auto Install"))->click();
    // The press starts a real install, which finds no Blender and ends in the error state; the
    // relabelled button is the sign that the reason is there to copy.
    ASSERT_TRUE(QTest::qWaitFor([&] { return button(route, QStringLiteral("Error")) != nullptr; }, 5000));
    auto* copy = route->page()->findChild<QPushButton*>(QStringLiteral("CopyErrorButton"));
    ASSERT_NE(copy, nullptr);
    copy->click();
    // The check for an entry must abort the test when it fails, because back() on an empty list is
    // undefined.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !clipboard->writes.empty(); }, 2000));
    EXPECT_EQ(clipboard->writes.back(), QStringLiteral("No Blender executable path found"));
}

TEST_F(PluginDialogsTest, TheUrlButtonCopiesTheRepository)
{
    ui::DialogRoute* route = ui::InstallAssetPrepPluginDialog::show(&window);
    ASSERT_TRUE(settled(route));
    auto* url = route->page()->findChild<QPushButton*>(QStringLiteral("RepositoryUrlButton"));
    ASSERT_NE(url, nullptr);
    url->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !clipboard->writes.empty(); }, 2000));
    EXPECT_EQ(clipboard->writes.back(), QStringLiteral("https://addons.example.com/blender"));
    // The toast is built apart from the clipboard write, so its text is waited for separately and
    // looked up among all labels of the toast area.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            for (auto* l : toasts().findChildren<QLabel*>()) {
                if (l->text() == QStringLiteral("URL Copied to Clipboard")) {
                    return true;
                }
            }
            return false;
        },
        2000));
    QTest::qWait(200);
    saveScreenshot(window, QStringLiteral("plugin_url_copied"));
}

} // namespace
} // namespace qh::test
