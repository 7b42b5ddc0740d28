#pragma once
// Start-up, in its fixed order:
//   1. setup: the UI toolkit's binding; the root logger; the single-instance
//      guard (a second instance tells the user and stops here); the
//      authentication provider's app (awaited); the media library;
//   2. the crash reporter, given the DSN and the app runner; start-up does
//      not wait for it, and it calls the runner once it is ready;
//   3. the runner: one provider container and the root view.
// A failed setup step ends start-up with its error: neither the crash
// reporter nor the UI starts.

#include "auth/firebase_options.h"

#include <QCoroTask>

#include <functional>
#include <string>
#include <string_view>

namespace qh::app {

// Throws std::invalid_argument naming the option that is missing: the
// provider's app cannot start without its API key, app id and project id.
void validate(const auth::FirebaseOptions& options);

// The platform layers start-up drives, one call per step.
class StartupSteps {
public:
    virtual ~StartupSteps() = default;
    virtual void initUiBinding() = 0;
    virtual void initRootLogger() = 0;
    // False when another instance of the app runs for this user; start-up
    // then tells the user and stops.
    virtual bool acquireSingleInstance() = 0;
    virtual void tellAnotherInstanceRuns() = 0;
    virtual QCoro::Task<void> initAuthApp(const auth::FirebaseOptions& options) = 0;
    virtual void initMediaLibrary() = 0;
    // Hands the runner over; the reporter calls it once it is initialised.
    virtual void startCrashReporter(const std::string& dsn, std::function<void()> appRunner) = 0;
    virtual void runApp() = 0;
};

enum class StartupOutcome { started, anotherInstanceRuns };

QCoro::Task<StartupOutcome> setup(StartupSteps& steps, const auth::FirebaseOptions& options);
// Returns once the crash reporter has been handed the app runner. The steps
// object must outlive the runner's call.
QCoro::Task<StartupOutcome> runMain(StartupSteps& steps, auth::FirebaseOptions options, std::string dsn);

} // namespace qh::app
