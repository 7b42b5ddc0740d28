/*
 * Turns the path into a file URL, which the desktop services open.
 */
#include "ui/platform/system_opener.h"

#include <QDesktopServices>
#include <QUrl>

namespace qh::ui {

bool DesktopSystemOpener::openLocalPath(const QString& path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

} // namespace qh::ui
