// The demo scene opened in Blender the way the app opens it: the bridge of
// the app's provider (its port written to the port file, as
// --bridge-port-file asks), the Blender that discovery finds first on PATH
// (ctest puts the build's stand-in there; the test never touches PATH, so
// any Blender with the link add-on can serve), the scene downloaded and
// extracted, the takes' captures in the store with their depth archives
// unpacked, and the compositing asset unpacked. The launch goes through
// openBlenderScene; the test waits for Blender's own end and passes when it
// exited 0.

#include "demo_scene_env.h"

#include "blender/blender_executable_state_controller.h"
#include "core/files/path_text.h"
#include "core/settings/local_settings_controller.h"
#include "sync/scenes/asset_unpacker_controller.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace qh::bridge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Blender inherits the app's environment: switches the test adds are put
// back as they were at its end.
class ScopedEnvironment {
public:
    ~ScopedEnvironment()
    {
        for (const auto& [name, value] : m_saved) {
            if (value) {
                qputenv(name.c_str(), *value);
            } else {
                qunsetenv(name.c_str());
            }
        }
    }
    // Sets the variable unless the caller's environment already has it.
    void setUnlessSet(const std::string& name, const QByteArray& value)
    {
        if (qEnvironmentVariableIsSet(name.c_str())) {
            return;
        }
        m_saved[name] = std::nullopt;
        qputenv(name.c_str(), value);
    }

private:
    std::map<std::string, std::optional<QByteArray>> m_saved;
};

class BridgeDemo : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(portFolder.isValid());
        portFile = core::toPath(portFolder.filePath(QStringLiteral("bridge-port")));
        setBridgePortFile(portFile);
        ASSERT_NO_FATAL_FAILURE(demo.setUp());
        ASSERT_NO_FATAL_FAILURE(demo.storeTakes());
        auto& c = demo.env.container;
        unpacker = c.watch(sync::assetUnpackerProvider, [] {});
        ASSERT_TRUE(qh::test::waitUntil([&] { return unpacker->state().unpacked() != nullptr; }, 30s))
            << unpacker->state().toString();
        settings = c.watch(core::localSettingsStateProvider, [] {});
        discovery = c.watch(blender::blenderExecutableControllerProvider, [] {});
        ASSERT_TRUE(qh::test::waitUntil([&] { return discovery->state().found() != nullptr; }, 30s))
            << "no Blender first on PATH: " << discovery->state().toString();
        controller = c.read(pluginControllerProvider);
        ASSERT_TRUE(qh::test::waitUntil([&] { return controller->state().initialised() != nullptr; }));
    }

    void TearDown() override { setBridgePortFile({}); }

    QTemporaryDir portFolder;
    fs::path portFile;
    test::DemoSceneEnv demo;
    core::Watch<sync::AssetUnpackerController> unpacker;
    core::Watch<core::LocalSettingsController> settings;
    core::Watch<blender::BlenderExecutableStateController> discovery;
    std::shared_ptr<PluginController> controller;
};

TEST_F(BridgeDemo, BlenderOnDemoScene)
{
    const PluginStateInitialised bound = *controller->state().initialised();
    QFile written(core::toQString(portFile));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray::number(qint64(bound.appPort)) + '\n');

    ScopedEnvironment env;
    env.setUnlessSet("FAKE_BLENDER_SAVE", "1");
    env.setUnlessSet("FAKE_BLENDER_SAVE_TOUCH", "1");
    env.setUnlessSet("FAKE_BLENDER_SECONDS", "12");
    env.setUnlessSet("FAKE_BLENDER_EXPECT_PUSHES", "Creating Delta,Moving Files,Updating");
    env.setUnlessSet("FAKE_BLENDER_EXPECT_TAKES", "2");

    const std::string blenderPath = discovery->state().found()->executablePath;
    qh::test::runTask(controller->openBlenderScene(
        demo.folder / "scene.blend", QString::fromStdString(blenderPath), test::kDemoComposableId));
    ASSERT_EQ(controller->blenderProcesses().size(), 1u);
    const std::string id = controller->state().initialised()->connections.back().connectionId();
    const fs::path log = demo.env.folders()->tempPluginConnectionLogPath(id);

    ASSERT_TRUE(qh::test::waitUntil([&] { return controller->blenderProcesses().empty(); }, 100s))
        << blenderPath << " did not end within 100 s";
    const PluginStateInitialised& after = *controller->state().initialised();
    std::string kept;
    if (after.error && after.error->pluginLogPath) {
        kept = qh::test::readFile(*after.error->pluginLogPath);
    }
    EXPECT_FALSE(after.error) << after.error->message << "\n" << kept;
    EXPECT_FALSE(fs::exists(log)) << "a run that exits 0 leaves no log";
    EXPECT_TRUE(after.connections.empty());
    // The save went through to the service: the composable moved on.
    const auto next = qh::test::runTask(
        demo.env.container.read(sync::composableStateControllerProvider, test::kDemoComposableId)->fetchLatestData());
    EXPECT_NE(next.currentComposableVersionId, std::optional<std::int64_t>(test::kDemoVersionId));
}

} // namespace
} // namespace qh::bridge
