#pragma once
// Saves what a widget shows as a PNG under the build's test output folder,
// so a person can look at every page the tests build. Runs on a real display
// server (Xvfb) write to screenshots-<platform> beside the offscreen ones.

#include <QDir>
#include <QGuiApplication>
#include <QString>
#include <QWidget>

namespace qh::test {

inline QString screenshotFolder()
{
    const QString platform = QGuiApplication::platformName();
    return QStringLiteral(QH_TEST_OUTPUT_DIR "/") +
           (platform == QStringLiteral("offscreen") ? QStringLiteral("screenshots")
                                                    : QStringLiteral("screenshots-") + platform);
}

inline QString saveScreenshot(QWidget& widget, const QString& name)
{
    const QString dir = screenshotFolder();
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    widget.grab().save(path);
    return path;
}

} // namespace qh::test
