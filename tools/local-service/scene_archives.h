#pragma once
// Demo scene archives: three versions of a small scene folder packed as tar
// archives, turned into a base (a diff from nothing) and two deltas.

#include <QString>

#include <string>
#include <vector>

namespace qh::localservice {

struct SceneArchives {
    QString base;                    // the compressed base archive
    std::vector<QString> deltas;     // applied to the base in order
    std::vector<std::string> checksums; // base64 MD5 of the tar after 0, 1, 2 deltas
    std::vector<QString> tars;       // the tar archives themselves
};

// Writes the archives into folder. sizeBytes > 0 makes the scene file about
// that large; 0 gives a small demo scene. Throws std::runtime_error on failure.
SceneArchives makeSceneArchives(const QString& folder, qint64 sizeBytes);

} // namespace qh::localservice
