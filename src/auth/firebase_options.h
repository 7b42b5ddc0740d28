#pragma once
// The options of the app's authentication project. They are public client
// identifiers, not secrets: each is a setting (an environment variable)
// with the built-in value as its default.

#include <QString>

namespace qh::auth {

struct FirebaseOptions {
    QString apiKey;
    QString appId;
    QString messagingSenderId;
    QString projectId;
    QString authDomain;
    QString storageBucket;
    QString measurementId;

    // The built-in values, each replaced by its QUORVEL_FIREBASE_* variable when set.
    static FirebaseOptions fromEnvironment();
};

// Where the REST endpoints live: the public hosts, or, when
// FIREBASE_AUTH_EMULATOR_HOST ("host:port") is set, that emulator.
struct FirebaseEndpoints {
    QString identityToolkit; // ".../identitytoolkit.googleapis.com/v1" or the public host's "/v1"
    QString secureToken;     // ".../securetoken.googleapis.com/v1"

    static FirebaseEndpoints fromEnvironment();
    static FirebaseEndpoints forEmulator(const QString& hostAndPort);
};

} // namespace qh::auth
