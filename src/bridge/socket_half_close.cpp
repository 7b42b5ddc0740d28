/*
 * Closes only the sending direction through the platform's own shutdown call; a negative
 * descriptor returns false without reaching it.
 */
#include "bridge/socket_half_close.h"

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace qh::bridge {

bool shutdownSending(qintptr descriptor)
{
    if (descriptor < 0) {
        return false;
    }
#ifdef Q_OS_WIN
    return ::shutdown(static_cast<SOCKET>(descriptor), SD_SEND) == 0;
#else
    return ::shutdown(static_cast<int>(descriptor), SHUT_WR) == 0;
#endif
}

} // namespace qh::bridge
