#pragma once
// What the benchmarks share: a blocking wait that sleeps in the event loop,
// a blocking JSON POST, the demo creator's QR sign-in through the local
// service's test hooks, and the kept session the app starts signed in from.

#include "core/json.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <string>

class QNetworkAccessManager;

namespace qh::bench {

// Runs the event loop until `done` or `timeoutMs` passed; sleeps between
// events, so the wait takes no core from the work being timed.
bool spinUntil(const std::function<bool()>& done, int timeoutMs);

// One POST of `body` (none when null) as JSON, waited for (60 s); the answer's
// JSON, or a discarded value.
core::Json post(QNetworkAccessManager& nam, const QString& url, const core::Json& body, const QByteArray& auth = {});

// What a sign-in hands the app to keep: the ID token, the refresh token and
// the uid they belong to (empty when the sign-in failed).
struct SignedIn {
    std::string idToken;
    std::string refreshToken;
    std::string uid;
};

// The demo creator's sign-in: anonymous sign-up, a login token, the
// confirm-login hook, the auth token and the custom-token sign-in.
SignedIn signInSession(QNetworkAccessManager& nam, const QString& base);

// Keeps `session` in `file` as the app's file store does when no credential
// store answers: owner-only, in an owner-only folder.
bool keepSession(const QString& file, const SignedIn& session);

// The ID token of signInSession.
std::string signIn(QNetworkAccessManager& nam, const QString& base);

} // namespace qh::bench
