/*
 * Sets TCP_NOTSENT_LOWAT on a socket and installs that setter as core/net's limiter.
 */
#include "platform/sockets/TcpUnsentLimit.h"

#include "core/net/WebSocketUplink.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace sonvela {

bool TcpUnsentLimit::apply(qintptr descriptor, int bytes)
{
    // Negative descriptors and limits of zero or less return false without a system call.
    return descriptor >= 0 && bytes > 0
        && ::setsockopt(static_cast<int>(descriptor), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &bytes, sizeof bytes) == 0;
}

void TcpUnsentLimit::install()
{
    installUnsentLimiter(&TcpUnsentLimit::apply);
}

} // namespace sonvela
