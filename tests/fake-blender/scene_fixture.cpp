/*
 * Builds a temporary scene tree from a list of relative paths, then supplies the bridge double and
 * child environment that belong to it. The constructor's random connection id goes both to the
 * double and into the environment, so the two sides agree. The environment needs the double's
 * port, so the double is made first.
 */
#include "scene_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace qh::fakeblender::test {

SceneFixture::SceneFixture() : connectionId(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    QFile list(QStringLiteral(QH_TEST_DATA_DIR "/bridge/files.txt"));
    if (list.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : list.readAll().split('\n')) {
            if (line.trimmed().isEmpty()) {
                continue;
            }
            // Paths in the list are relative to the temporary folder, and their parent folders are
            // created as needed.
            const QString path = m_dir.filePath(QString::fromUtf8(line.trimmed()));
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            if (file.open(QIODevice::WriteOnly)) {
                // The content names the file's own path, so no two different paths hold the same
                // bytes.
                file.write("content of " + line.trimmed() + '\n');
            }
        }
    }
    // Written after the listed files because writeManifest creates no folders. The text has no
    // final line feed.
    writeManifest("composable_uid: \"" + kComposableUid.toUtf8() + "\"\nversion_uid: \"" + kVersionUid.toUtf8()
                  + "\"\nversion: \"0.0.1\"");
}

void SceneFixture::writeManifest(const QByteArray& text)
{
    QFile file(m_dir.filePath(QStringLiteral("scene/scene.yaml")));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(text);
    }
}

std::unique_ptr<BridgeDouble> SceneFixture::bridge(BridgeBehaviour behaviour)
{
    auto double_ = std::make_unique<BridgeDouble>(std::move(behaviour), root(), kComposableUid);
    double_->launched(connectionId);
    return double_;
}

QMap<QString, QString> SceneFixture::environment(const BridgeDouble& bridge) const
{
    return {{QStringLiteral("QUORVEL_APP_PORT"), QString::number(bridge.port())},
            {QStringLiteral("QUORVEL_APP_CONNECTION_ID"), connectionId},
            {QStringLiteral("FAKE_BLENDER_SECONDS"), QStringLiteral("3")},
            {QStringLiteral("FAKE_BLENDER_HEARTBEAT"), QStringLiteral("0.3")},
            {QStringLiteral("FAKE_BLENDER_SAVE"), QStringLiteral("1")},
            {QStringLiteral("FAKE_BLENDER_SAVE_TOUCH"), QStringLiteral("1")},
            {QStringLiteral("FAKE_BLENDER_EXPECT_TAKES"), QStringLiteral("2")},
            {QStringLiteral("FAKE_BLENDER_EXPECT_PUSHES"), QStringLiteral("Creating Delta,Moving Files,Updating")}};
}

} // namespace qh::fakeblender::test
