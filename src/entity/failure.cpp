/*
 * Turns a captured exception into text or a yes/no by rethrowing it inside a local try and letting
 * the handlers sort it by type. The pointer passed in must not be null, since rethrowing a null
 * one is undefined.
 */
#include "entity/failure.h"

#include "backend/rest/api_exception.h"
#include "backend/rest/backend_error_message.h"
#include "core/logger.h"
#include "core/redact.h"

namespace qh::entity {

std::string Failure::toString() const
{
    return "(" + message + ", " + core::DateTimeHelpers::toIso8601(time) + ")";
}

std::string failureText(const std::exception_ptr& error, const core::Logger& log, OtherFailures others,
                        const char* unknownText)
{
    try {
        std::rethrow_exception(error);
    } catch (const backend::ApiException& e) {
        // An answer without a body is logged as the word null.
        log.severe(core::redactSecrets(e.data() ? e.data()->dump() : std::string("null")));
        log.severe(core::redactSecrets(std::string(e.what())));
        return backend::getErrorMessage2(e.data());
    } catch (const std::exception& e) {
        if (others == OtherFailures::shout) {
            log.shout(core::redactSecrets(std::string(e.what())));
        } else {
            log.severe(core::redactSecrets(std::string(e.what())));
        }
    } catch (...) {
        log.severe("unknown error");
    }
    // Both handlers above that log without returning end here.
    return unknownText;
}

std::string whatOf(const std::exception_ptr& error, const char* fallback)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // The text is copied into the returned string before the exception can be released.
        return e.what();
    } catch (...) {
    }
    return fallback;
}

bool isServiceAnswer(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const backend::ApiException&) {
        return true;
    } catch (...) {
    }
    return false;
}

} // namespace qh::entity
