/*
 * Collects the project options and the REST base addresses from environment variables, with
 * built-in values where a variable gives none. The variables are read at each call, so a later
 * change affects only objects built afterwards.
 */
#include "auth/firebase_options.h"

#include <QByteArray>
#include <QtGlobal>

namespace qh::auth {

namespace {

// A variable set to an empty value counts as unset, so it cannot blank out an option.
QString setting(const char* variable, const char* builtIn)
{
    const QByteArray value = qgetenv(variable);
    return value.isEmpty() ? QString::fromUtf8(builtIn) : QString::fromUtf8(value);
}

} // namespace

FirebaseOptions FirebaseOptions::fromEnvironment()
{
    // Initialized by position: the order must follow the fields of FirebaseOptions.
    return FirebaseOptions{
        setting("QUORVEL_FIREBASE_API_KEY", "quorvel-hub-web-api-key"),
        setting("QUORVEL_FIREBASE_APP_ID", "1:000000000000:web:quorvelhubdesktop"),
        setting("QUORVEL_FIREBASE_MESSAGING_SENDER_ID", "000000000000"),
        setting("QUORVEL_FIREBASE_PROJECT_ID", "quorvel-hub"),
        setting("QUORVEL_FIREBASE_AUTH_DOMAIN", "quorvel-hub.firebaseapp.com"),
        setting("QUORVEL_FIREBASE_STORAGE_BUCKET", "quorvel-hub.appspot.com"),
        setting("QUORVEL_FIREBASE_MEASUREMENT_ID", "G-QUORVELHUB"),
    };
}

FirebaseEndpoints FirebaseEndpoints::fromEnvironment()
{
    const QByteArray emulator = qgetenv("FIREBASE_AUTH_EMULATOR_HOST");
    if (!emulator.isEmpty()) {
        return forEmulator(QString::fromUtf8(emulator));
    }
    return FirebaseEndpoints{QStringLiteral("https://identitytoolkit.googleapis.com/v1"),
                             QStringLiteral("https://securetoken.googleapis.com/v1")};
}

FirebaseEndpoints FirebaseEndpoints::forEmulator(const QString& hostAndPort)
{
    // The emulator serves both hosts as path prefixes of plain HTTP.
    QString host = hostAndPort.trimmed();
    while (host.endsWith(QLatin1Char('/'))) {
        host.chop(1);
    }
    const QString base = QStringLiteral("http://") + host;
    return FirebaseEndpoints{base + QStringLiteral("/identitytoolkit.googleapis.com/v1"),
                             base + QStringLiteral("/securetoken.googleapis.com/v1")};
}

} // namespace qh::auth
