// The seed's diff writer. Until the diff engine is part of the build the
// demo scenes are seeded without archives (still generating).
#include <QString>

namespace qh::localservice {

bool writeDiff(const QString& /*oldPath*/, const QString& /*newPath*/, const QString& /*outPath*/)
{
    return false;
}

} // namespace qh::localservice
