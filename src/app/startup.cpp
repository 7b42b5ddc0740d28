#include "app/startup.h"

#include "core/logger.h"

#include <QCoreApplication>

#include <cstdio>
#include <stdexcept>

QH_LOGGER("main");

namespace qh::app {

void validate(const auth::FirebaseOptions& o)
{
    if (o.apiKey.isEmpty()) {
        throw std::invalid_argument("the authentication API key is not set");
    }
    if (o.appId.isEmpty()) {
        throw std::invalid_argument("the authentication app id is not set");
    }
    if (o.projectId.isEmpty()) {
        throw std::invalid_argument("the authentication project id is not set");
    }
}

QCoro::Task<StartupOutcome> setup(StartupSteps& steps, const auth::FirebaseOptions& options)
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

QCoro::Task<StartupOutcome> runMain(StartupSteps& steps, auth::FirebaseOptions options, std::string dsn)
{
    const auto outcome = co_await setup(steps, options);
    if (outcome != StartupOutcome::started) {
        co_return outcome;
    }
    logger.info("setup done");
    steps.startCrashReporter(dsn, [&steps] {
        // The runner is called from the event loop, which must not see an
        // exception: a start that fails (a seam nobody installed) says why
        // and ends the app.
        try {
            steps.runApp();
        } catch (const std::exception& e) {
            logger.severe(std::string("the app could not start: ") + e.what());
            std::fprintf(stderr, "Quorvel Hub could not start: %s\n", e.what());
            QCoreApplication::exit(1);
        }
    });
    co_return StartupOutcome::started;
}

} // namespace qh::app
