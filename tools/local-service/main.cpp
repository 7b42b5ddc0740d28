// quorvel-local-service --port N --seed demo [--data DIR] [--port-file PATH] [--scene-mb N]
//                       [--auth-emulator HOST:PORT] [--feed-rows N] [--bench-takes N] [--stream-dir DIR]
//                       [--render-step-ms MS] [--confirm-login-after S]
//
// Plays the cloud service on 127.0.0.1 for the run command and the tests.
// The first line on standard output is "listening on http://127.0.0.1:PORT".

#include "local_service.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QSaveFile>

#include <cstdio>
#include <exception>

// Turns the command line into a ServiceOptions, starts one LocalService with it and then runs the
// Qt event loop. The numeric options are checked before the service is constructed, so a bad one
// ends the process with exit code 2 and nothing bound; a failed start or port file gives 1. The
// address line and the port file come after start() because with port 0 the number is known only
// once the socket is bound. The conversions share one `ok` flag, so each has to be tested before
// the next overwrites it.
int main(int argc, char** argv)
{
    // The seed draws its thumbnails with QPainter, which needs a GUI
    // application; the offscreen platform keeps it headless.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // Has to run before the application object is constructed, because the platform plugin is
        // chosen there. A value already in the environment is kept.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvel-local-service"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local stand-in of the Quorvel cloud service."));
    parser.addHelpOption();
    // The default "0" is also what value() returns when the option is absent, so the conversion
    // below succeeds. Without a default it would get an empty string and refuse a plain start.
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1; 0 picks a free one."),
                                        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption seedOption(QStringLiteral("seed"), QStringLiteral("Seed of the store: demo."),
                                        QStringLiteral("NAME"), QStringLiteral("demo"));
    const QCommandLineOption dataOption(QStringLiteral("data"), QStringLiteral("Folder for seeded and uploaded files."),
                                        QStringLiteral("DIR"));
    const QCommandLineOption portFileOption(QStringLiteral("port-file"),
                                            QStringLiteral("Writes the chosen port into this file."), QStringLiteral("PATH"));
    const QCommandLineOption sceneMbOption(QStringLiteral("scene-mb"),
                                           QStringLiteral("Adds a demo scene whose archives are about N MB."),
                                           QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption heartbeatOption(QStringLiteral("heartbeat-ms"),
                                             QStringLiteral("Interval of the event stream's heartbeats."),
                                             QStringLiteral("MS"), QStringLiteral("10000"));
    const QCommandLineOption authEmulatorOption(
        QStringLiteral("auth-emulator"),
        QStringLiteral("Also accepts the ID tokens of the Firebase Auth emulator at HOST:PORT."),
        QStringLiteral("HOST:PORT"));
    const QCommandLineOption feedRowsOption(QStringLiteral("feed-rows"),
                                            QStringLiteral("Adds N scenes and N takes of the first scene, for long feeds."),
                                            QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption streamDirOption(
        QStringLiteral("stream-dir"),
        QStringLiteral("Serves this HLS folder as the demo video render's stream."),
        QStringLiteral("DIR"));
    const QCommandLineOption renderMbOption(
        QStringLiteral("render-mb"),
        QStringLiteral("Makes the export renders' files about N MB together (and 200 frames of 1 MB)."),
        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption benchTakesOption(
        QStringLiteral("bench-takes"),
        QStringLiteral("Adds N video takes of the first scene with distinct files of about 50 MB each."),
        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption renderStepOption(
        QStringLiteral("render-step-ms"),
        QStringLiteral(
            "Moves an ordered render on by one stage every MS milliseconds, to completion (0: only /_test/step-render moves it)."),
        QStringLiteral("MS"),
        QStringLiteral("0"));
    // Has no default, unlike the other numeric options: 0 is a meaningful delay here, so absence
    // has to be told apart with isSet().
    const QCommandLineOption confirmLoginAfterOption(
        QStringLiteral("confirm-login-after"),
        QStringLiteral("Confirms every new login token for the demo creator S seconds after it is issued."),
        QStringLiteral("S"));
    parser.addOption(benchTakesOption);
    parser.addOption(renderStepOption);
    parser.addOption(confirmLoginAfterOption);
    parser.addOptions({portOption, seedOption, dataOption, portFileOption, sceneMbOption, heartbeatOption,
                       authEmulatorOption, feedRowsOption, streamDirOption, renderMbOption});
    // Ends the process itself on --help or an unknown option, so every option must be added before
    // this call.
    parser.process(app);

    bool ok = false;
    // toUInt() returns 0 for text it cannot read, and 0 is a valid port, so only `ok` tells "abc"
    // from "0". 70000 converts but fails the range test; the quint16 cast further down would
    // otherwise wrap it to 4464.
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "--port must be a number from 0 to 65535\n");
        return 2;
    }
    qh::localservice::ServiceOptions options;
    options.seed = parser.value(seedOption);
    options.dataDir = parser.value(dataOption);
    // "12.5" or "ten" yields 0 with `ok` false, which the range test alone would let through as
    // "no large scene".
    options.sceneMb = parser.value(sceneMbOption).toInt(&ok);
    if (!ok || options.sceneMb < 0) {
        std::fprintf(stderr, "--scene-mb must be a whole number of megabytes\n");
        return 2;
    }
    options.heartbeatMs = parser.value(heartbeatOption).toInt(&ok);
    if (!ok || options.heartbeatMs < 10) {
        std::fprintf(stderr, "--heartbeat-ms must be at least 10\n");
        return 2;
    }

    if (parser.isSet(authEmulatorOption)) {
        options.authEmulator = parser.value(authEmulatorOption);
        // Splits at the last colon, so a host that contains colons itself, as in "[::1]:9099",
        // still gives port 9099.
        const auto colon = options.authEmulator.lastIndexOf(QLatin1Char(':'));
        // For ":9099" the colon is at 0, no conversion runs and `ok` keeps its earlier true, which
        // is why the next test checks `colon` as well. "localhost:" fails through `ok`, since an
        // empty string is no number.
        const uint emulatorPort = colon > 0 ? options.authEmulator.mid(colon + 1).toUInt(&ok) : 0;
        if (colon <= 0 || !ok || emulatorPort == 0 || emulatorPort > 65535) {
            std::fprintf(stderr, "--auth-emulator must be HOST:PORT\n");
            return 2;
        }
    }
    options.feedRows = parser.value(feedRowsOption).toInt(&ok);
    if (!ok || options.feedRows < 0) {
        std::fprintf(stderr, "--feed-rows must be a whole number\n");
        return 2;
    }

    options.renderMb = parser.value(renderMbOption).toInt(&ok);
    if (!ok || options.renderMb < 0) {
        std::fprintf(stderr, "--render-mb must be a whole number of megabytes\n");
        return 2;
    }

    options.benchTakes = parser.value(benchTakesOption).toInt(&ok);
    if (!ok || options.benchTakes < 0) {
        std::fprintf(stderr, "--bench-takes must be a whole number\n");
        return 2;
    }

    options.renderStepMs = parser.value(renderStepOption).toInt(&ok);
    if (!ok || options.renderStepMs < 0) {
        std::fprintf(stderr, "--render-step-ms must be a whole number of milliseconds\n");
        return 2;
    }

    // When the option is absent the field keeps its -1, which means no login is confirmed
    // automatically.
    if (parser.isSet(confirmLoginAfterOption)) {
        options.confirmLoginAfterSeconds = parser.value(confirmLoginAfterOption).toInt(&ok);
        if (!ok || options.confirmLoginAfterSeconds < 0) {
            std::fprintf(stderr, "--confirm-login-after must be a whole number of seconds\n");
            return 2;
        }
    }

    // An absent option gives an empty string, which skips the check and leaves renders without a
    // stream. Only the playlist's presence is tested here, not its segments.
    options.streamDir = parser.value(streamDirOption);
    if (!options.streamDir.isEmpty() && !QFile::exists(options.streamDir + QStringLiteral("/master.m3u8"))) {
        std::fprintf(stderr, "--stream-dir must hold an HLS folder with master.m3u8\n");
        return 2;
    }
    // Declared after `app`, so on every return the service is destroyed while the application
    // object still exists.
    qh::localservice::LocalService service(options);
    try {
        service.start(quint16(port));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvel-local-service: %s\n", e.what());
        return 1;
    }
    std::printf("listening on %s\n", qUtf8Printable(service.baseUrl()));
    // Standard output is usually block buffered when it is a pipe, and exec() below does not
    // return while the service runs, so without the flush a parent process waiting for the address
    // could wait forever.
    std::fflush(stdout);
    if (parser.isSet(portFileOption)) {
        // Written whole and renamed, so a reader polling the file never sees
        // half a number.
        QSaveFile file(parser.value(portFileOption));
        // The three steps short-circuit: if opening or writing fails, commit() is not reached and
        // an existing file at that path stays as it was. A failure ends the process although the
        // address line has already been printed.
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::number(service.port()) + '\n') < 0 || !file.commit()) {
            std::fprintf(stderr, "quorvel-local-service: cannot write the port file\n");
            return 1;
        }
    }
    return app.exec();
}
