#include "app/startup.h"

#include "core/logger.h"

#include <cstdlib>
#include <stdexcept>

QH_LOGGER("main");

namespace qh::app {

namespace {

std::string setting(const char* variable, std::string_view builtIn)
{
    const char* value = std::getenv(variable);
    return value != nullptr ? std::string(value) : std::string(builtIn);
}

bool isApiKeyChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

} // namespace

AuthAppOptions authAppOptionsFromSettings()
{
    AuthAppOptions o;
    o.apiKey = setting("QUORVEL_AUTH_API_KEY", "AIzaQuorvelHubDesktopPublicKey000000000");
    o.appId = setting("QUORVEL_AUTH_APP_ID", "1:204812733301:web:3c1f0ad92b7e4d51a6e0c2");
    o.messagingSenderId = setting("QUORVEL_AUTH_MESSAGING_SENDER_ID", "204812733301");
    o.projectId = setting("QUORVEL_AUTH_PROJECT_ID", "quorvel-prod");
    o.authDomain = setting("QUORVEL_AUTH_DOMAIN", "quorvel-prod.firebaseapp.com");
    o.storageBucket = setting("QUORVEL_AUTH_STORAGE_BUCKET", "quorvel-prod.appspot.com");
    o.measurementId = setting("QUORVEL_AUTH_MEASUREMENT_ID", "G-QH7D2K9XQ1");
    o.emulatorHost = setting("FIREBASE_AUTH_EMULATOR_HOST", "");
    return o;
}

void validate(const AuthAppOptions& o)
{
    bool keyOk = o.apiKey.size() == 39;
    for (char c : o.apiKey) {
        keyOk = keyOk && isApiKeyChar(c);
    }
    if (!keyOk) {
        throw std::invalid_argument("the authentication API key must be 39 letters, digits, '-' or '_'");
    }
    if (o.appId.empty()) {
        throw std::invalid_argument("the authentication app id is not set");
    }
    if (o.projectId.empty()) {
        throw std::invalid_argument("the authentication project id is not set");
    }
}

QCoro::Task<StartupOutcome> setup(StartupSteps& steps, const AuthAppOptions& options)
{
    steps.initUiBinding();
    steps.initRootLogger();
    // The guard comes before anything touches the app's folders, so a second
    // run never empties the first one's temporary folder. It needs the UI
    // binding (to tell the user) and the logger (to record why it stopped).
    if (!steps.acquireSingleInstance()) {
        logger.warning("another instance of the app is running; this one stops");
        steps.tellAnotherInstanceRuns();
        co_return StartupOutcome::anotherInstanceRuns;
    }
    co_await steps.initAuthApp(options);
    steps.initMediaLibrary();
    co_return StartupOutcome::started;
}

QCoro::Task<StartupOutcome> runMain(StartupSteps& steps, AuthAppOptions options, std::string dsn)
{
    const auto outcome = co_await setup(steps, options);
    if (outcome != StartupOutcome::started) {
        co_return outcome;
    }
    logger.info("setup done");
    steps.startCrashReporter(dsn, [&steps] { steps.runApp(); });
    co_return StartupOutcome::started;
}

} // namespace qh::app
