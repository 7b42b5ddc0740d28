// The compositing scene the app ships, opened by Debian's own Blender: the
// file is a real scene with its camera and its compositor tree, not a stand-in.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace {

const QString kFolder = QStringLiteral(QH_SOURCE_DIR "/src/sync/assets/blend_files/");

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The app unpacks the scene under the name its checksum text gives: a new
// file under the old text would never reach a machine that has the old one.
TEST(CompositingScene, TheChecksumTextIsTheMd5OfTheFile)
{
    const QByteArray scene = readAll(kFolder + QStringLiteral("quorvel_compositing.blend"));
    ASSERT_GT(scene.size(), 1024) << "the compositing scene is missing or is no Blender file";
    EXPECT_TRUE(scene.startsWith("BLENDER") || scene.startsWith("\x28\xb5\x2f\xfd"))
        << "neither a plain nor a zstd .blend";
    const QByteArray checksum = readAll(kFolder + QStringLiteral("quorvel_compositing.blend.checksum")).trimmed();
    EXPECT_EQ(checksum.toStdString(), QCryptographicHash::hash(scene, QCryptographicHash::Md5).toHex().toStdString());
}

// Run inside Blender on the opened file; any failed check ends Blender with 3.
constexpr const char* kCheck = R"PY(
import bpy
scene = bpy.data.scenes["QuorvelCompositing"]
assert scene.camera is not None and scene.camera.type == "CAMERA", "no camera"
assert scene.use_nodes and scene.node_tree is not None, "no compositor tree"
nodes = scene.node_tree.nodes
composite = next(n for n in nodes if n.bl_idname == "CompositorNodeComposite")
assert composite.inputs["Image"].is_linked, "nothing reaches the Composite output"
over = composite.inputs["Image"].links[0].from_node
assert over.bl_idname == "CompositorNodeAlphaOver", over.bl_idname

def source(socket):
    node = socket.links[0].from_node
    while node.bl_idname == "CompositorNodeScale":
        node = node.inputs["Image"].links[0].from_node
    return node

background, foreground = source(over.inputs[1]), source(over.inputs[2])
assert background.bl_idname == "CompositorNodeImage" and background.image is not None, background.bl_idname
assert foreground.bl_idname == "CompositorNodeRLayers", foreground.bl_idname
print("compositing scene ok:", sorted(n.name for n in nodes))
)PY";

TEST(CompositingScene, DebiansBlenderOpensItAndFindsTheSceneAndItsNodes)
{
    const QString blender = QStringLiteral("/usr/bin/blender");
    if (!QFileInfo(blender).isExecutable()) {
        if (qEnvironmentVariableIsSet("CI")) {
            FAIL() << "Debian's blender package is missing on this CI machine (scripts/install-deps.sh installs it)";
        }
        GTEST_SKIP() << "Debian's blender package is not installed (apt-get install blender)";
    }
    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(blender,
              {QStringLiteral("--background"),
               QStringLiteral("--factory-startup"),
               kFolder + QStringLiteral("quorvel_compositing.blend"),
               QStringLiteral("--python-exit-code"),
               QStringLiteral("3"),
               QStringLiteral("--python-expr"),
               QString::fromUtf8(kCheck)});
    ASSERT_TRUE(run.waitForFinished(150000)) << "Blender did not end";
    const std::string output = run.readAll().toStdString();
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(run.exitCode(), 0) << output;
    EXPECT_NE(output.find("compositing scene ok:"), std::string::npos) << output;
}

} // namespace
