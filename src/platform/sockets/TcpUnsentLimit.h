#pragma once

#include <QtGlobal>

namespace sonvela {

// The kernel's unsent share of a TCP connection's upload (TCP_NOTSENT_LOWAT): once about `bytes` wait to
// be sent (at most one segment more), the socket takes no more writes and polls as not writable, while
// what is in flight is left to the kernel's congestion control. The WebSocket connections use it through
// the limiter of core/net (installUnsentLimiter).
class TcpUnsentLimit {
public:
    // Sets the limit on a connected TCP socket; false when the socket refuses it.
    static bool apply(qintptr descriptor, int bytes);
    // Installs apply() as the process's limiter, for every connection made afterwards.
    static void install();
};

} // namespace sonvela
