#pragma once
// A scene folder with its manifest, a dependency store and a compositing
// asset holding every file the golden take feed names, and the variables
// the app starts Blender with.

#include "bridge_double.h"

#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace qh::fakeblender::test {

inline const QString kComposableUid = QStringLiteral("3b0f8a52-6a7e-4c1d-9b8e-2f4d6c8a0b1e");
inline const QString kVersionUid = QStringLiteral("8c1d2e3f-4a5b-4c6d-8e7f-9a0b1c2d3e4f");

class SceneFixture {
public:
    SceneFixture();
    QString root() const { return m_dir.path(); }
    QString scene() const { return m_dir.filePath(QStringLiteral("scene/scene.blend")); }
    void writeManifest(const QByteArray& text);

    // A double of the bridge over this fixture's files.
    std::unique_ptr<BridgeDouble> bridge(BridgeBehaviour behaviour = {});
    // What the app gives Blender, plus a short run with one save.
    QMap<QString, QString> environment(const BridgeDouble& bridge) const;

    QString connectionId;

private:
    QTemporaryDir m_dir;
};

} // namespace qh::fakeblender::test
