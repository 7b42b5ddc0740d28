/*
 * Runs the ffmpeg found on the PATH to write a playlist and its segments into a folder, and blocks
 * until ffmpeg has ended. A missing tool, a run of more than 60 seconds or a nonzero exit code
 * throws std::runtime_error, so a test stops at its set-up instead of in a later wait for
 * playback.
 */
#pragma once
// A small HLS stream made once per test run with ffmpeg: four one-second
// segments of a test picture with a tone.

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <stdexcept>
#include <string>

namespace qh::test {

struct HlsOptions {
    int width = 320;
    int height = 180;
    int seconds = 4;
};

// The folder holds master.m3u8 and seg0.ts ... seg<n-1>.ts.
inline QString makeHlsFolder(const QString& folder, HlsOptions stream = {})
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        throw std::runtime_error("ffmpeg is not installed (scripts/install-deps.sh installs it)");
    }
    QDir().mkpath(folder);
    // Gives "320x180" for the defaults. libx264 with yuv420p takes even widths and heights only.
    const QString size = QString::number(stream.width) + QLatin1Char('x') + QString::number(stream.height);
    QProcess p;
    // The segment pattern and master.m3u8 are relative names, so the working directory decides
    // where they land.
    p.setWorkingDirectory(folder);
    // Both lavfi inputs are endless, so -t is what ends the run. At 24 frames a second, -g 24
    // allows at most one second between key frames, and -hls_time 1 can cut there: 4 seconds give
    // seg0.ts to seg3.ts.
    p.start(ffmpeg,
            {QStringLiteral("-v"),
             QStringLiteral("error"),
             QStringLiteral("-y"),
             QStringLiteral("-f"),
             QStringLiteral("lavfi"),
             QStringLiteral("-i"),
             QStringLiteral("testsrc2=size=%1:rate=24").arg(size),
             QStringLiteral("-f"),
             QStringLiteral("lavfi"),
             QStringLiteral("-i"),
             QStringLiteral("sine=frequency=440:sample_rate=48000"),
             QStringLiteral("-t"),
             QString::number(stream.seconds),
             QStringLiteral("-c:v"),
             QStringLiteral("libx264"),
             QStringLiteral("-preset"),
             QStringLiteral("ultrafast"),
             QStringLiteral("-pix_fmt"),
             QStringLiteral("yuv420p"),
             QStringLiteral("-g"),
             QStringLiteral("24"),
             QStringLiteral("-c:a"),
             QStringLiteral("aac"),
             QStringLiteral("-f"),
             QStringLiteral("hls"),
             QStringLiteral("-hls_time"),
             QStringLiteral("1"),
             QStringLiteral("-hls_playlist_type"),
             QStringLiteral("vod"),
             QStringLiteral("-hls_segment_filename"),
             QStringLiteral("seg%d.ts"),
             QStringLiteral("master.m3u8")});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        throw std::runtime_error("ffmpeg failed: " + p.readAllStandardError().toStdString());
    }
    return folder;
}

} // namespace qh::test
