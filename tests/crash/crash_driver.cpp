// The process the crash test kills: one flow of the app's own code against
// the service (see crash_flows.h).
//
//   crash_driver <flow> run|prepare <home> <service-url> <id-token>
//   crash_driver serve
//
// `run` prints "started" once its set-up is done, a "wrote <n>" line for
// every write of the flow that returned, and "finished" at its end.
//
// `serve` reads one request a line from standard input, the same five words
// separated by tabs, and runs each in a child process forked from it: it
// prints "child <pid>", the child's own lines follow, and "ended <pid> <exit
// code>" (or "ended <pid> killed") once the child is gone. The serving process
// loads the libraries once and makes no thread and no Qt object, so each child
// starts the app's code from nothing in milliseconds, where a new process of
// this size takes a second or more to load under the sanitizers.

#include "crash_flows.h"

#include <QApplication>
#include <QStandardPaths>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

extern "C" const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\nleak:libdbus\nleak:libglib\n";
}

namespace {

// One request, in a process that has made no Qt object yet.
int runRequest(int argc, char** argv, const std::vector<std::string>& words)
{
    const std::string& mode = words[1];
    const qh::crash::FlowArgs args{words[0], words[2], QString::fromStdString(words[3]), words[4], {}};
    // Nothing but the given home is used: Qt's test mode keeps any other
    // standard path out of the user's folders.
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("QuorvelTests"));
    QCoreApplication::setApplicationName(QStringLiteral("QuorvelHubCrash"));
    try {
        if (mode == "prepare") {
            qh::crash::prepareFlow(args);
        } else if (mode == "run") {
            qh::crash::runFlow(args, [](const std::string& line) { std::cout << line << std::endl; });
        } else {
            std::cerr << "unknown mode " << mode << std::endl;
            return 2;
        }
    } catch (const std::exception& e) {
        std::cerr << "the flow failed: " << e.what() << std::endl;
        return 1;
    }
    std::cout << "finished" << std::endl;
    return 0;
}

int serve(int argc, char** argv)
{
    std::string line;
    while (std::getline(std::cin, line)) {
        std::vector<std::string> words;
        std::stringstream in(line);
        for (std::string word; std::getline(in, word, '\t');) {
            words.push_back(word);
        }
        if (words.size() != 5) {
            std::cerr << "a request has five words separated by tabs" << std::endl;
            continue;
        }
        std::cout.flush();
        std::cerr.flush();
        const pid_t child = ::fork();
        if (child == 0) {
            std::exit(runRequest(argc, argv, words));
        }
        if (child < 0) {
            std::cout << "ended 0 failed" << std::endl;
            continue;
        }
        std::cout << "child " << child << std::endl;
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status)) {
            std::cout << "ended " << child << " " << WEXITSTATUS(status) << std::endl;
        } else {
            std::cout << "ended " << child << " killed" << std::endl;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    setenv("TZ", "UTC", 1);
    if (argc == 2 && std::string(argv[1]) == "serve") {
        return serve(argc, argv);
    }
    if (argc != 6) {
        std::cerr << "usage: crash_driver <flow> run|prepare <home> <service-url> <id-token>\n"
                     "       crash_driver serve\n";
        return 2;
    }
    return runRequest(argc, argv, {argv[1], argv[2], argv[3], argv[4], argv[5]});
}
