/*
 * Maps an auth state to its log name and to the choice whether requests carry a token. Neither
 * switch has a default label, so a compiler that warns about unhandled enumerators points at both
 * when a state is added.
 */
#include "backend/graphql/auth_token_source.h"

namespace qh::backend::graphql {

const char* toString(AuthStateKind kind)
{
    switch (kind) {
    case AuthStateKind::uninitialized:
        return "uninitialized";
    case AuthStateKind::loggingInAnonymous:
        return "loggingInAnonymous";
    case AuthStateKind::loggedInAnonymous:
        return "loggedInAnonymous";
    case AuthStateKind::fetchingLoginToken:
        return "fetchingLoginToken";
    case AuthStateKind::waitingForVerification:
        return "waitingForVerification";
    case AuthStateKind::fetchingAuthToken:
        return "fetchingAuthToken";
    case AuthStateKind::loggingInWithCustomToken:
        return "loggingInWithCustomToken";
    case AuthStateKind::loggedIn:
        return "loggedIn";
    case AuthStateKind::loggedOut:
        return "loggedOut";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "unknown";
}

bool sendsIdToken(AuthStateKind kind)
{
    switch (kind) {
    case AuthStateKind::loggedIn:
    case AuthStateKind::loggedInAnonymous:
    case AuthStateKind::fetchingLoginToken:
    case AuthStateKind::fetchingAuthToken:
        return true;
    case AuthStateKind::uninitialized:
    case AuthStateKind::loggingInAnonymous:
    case AuthStateKind::waitingForVerification:
    case AuthStateKind::loggingInWithCustomToken:
    case AuthStateKind::loggedOut:
        return false;
    }
    // A value without a name counts as signed out: the client then gets a getter that yields no
    // token.
    return false;
}

} // namespace qh::backend::graphql
