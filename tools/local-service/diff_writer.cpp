// The seed's diff writer: the project's own diff engine, so the demo
// archives are exactly what the app's patcher must rebuild.
#include "hdiff/diff_writer.h"

#include "core/files/path_text.h"

#include <QString>

#include <optional>

namespace qh::localservice {

void writeDiff(const QString& oldPath, const QString& newPath, const QString& outPath)
{
    std::optional<std::filesystem::path> old;
    if (!oldPath.isEmpty()) {
        old = core::toPath(oldPath);
    }
    qh::hdiff::DiffOptions options;
    options.overwrite = true;
    qh::hdiff::createDiffFile(old, core::toPath(newPath), core::toPath(outPath), options);
}

} // namespace qh::localservice
