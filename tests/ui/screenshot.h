#pragma once
// Saves what a widget shows as a PNG under the build's test output folder,
// so a person can look at every page the tests build.

#include <QDir>
#include <QString>
#include <QWidget>

namespace qh::test {

inline QString saveScreenshot(QWidget& widget, const QString& name)
{
    const QString dir = QStringLiteral(QH_TEST_OUTPUT_DIR "/screenshots");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    widget.grab().save(path);
    return path;
}

} // namespace qh::test
