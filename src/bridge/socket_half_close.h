#pragma once
// Ending the sending half of a connected socket while still reading from it:
// shutdown(SHUT_WR) on POSIX, shutdown(SD_SEND) on Windows.

#include <QtGlobal>

namespace qh::bridge {

// `descriptor` is QAbstractSocket::socketDescriptor(); false when the system
// refused (the socket is then left as it was).
bool shutdownSending(qintptr descriptor);

} // namespace qh::bridge
