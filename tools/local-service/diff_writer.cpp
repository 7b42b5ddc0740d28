// The seed's diff writer: the project's own diff engine, so the demo
// archives are exactly what the app's patcher must rebuild.
#include "hdiff/diff_writer.h"

#include <QFile>
#include <QString>

#include <optional>

namespace qh::localservice {

void writeDiff(const QString& oldPath, const QString& newPath, const QString& outPath)
{
    std::optional<std::filesystem::path> old;
    if (!oldPath.isEmpty()) {
        old = std::filesystem::path(QFile::encodeName(oldPath).toStdString());
    }
    qh::hdiff::DiffOptions options;
    options.overwrite = true;
    qh::hdiff::createDiffFile(old, QFile::encodeName(newPath).toStdString(), QFile::encodeName(outPath).toStdString(), options);
}

} // namespace qh::localservice
