/*
 * Tells whether a descriptor is a TCP stream socket by asking the socket layer for its type and
 * then its protocol; a failed query counts as no.
 */
#include "platform/sockets/TcpDescriptor.h"

#include <netinet/in.h>
#include <sys/socket.h>

namespace sonvela {

bool TcpDescriptor::isStream(qintptr descriptor)
{
    // Negative descriptors are rejected before any system call is made.
    if (descriptor < 0)
        return false;
    const int socket = static_cast<int>(descriptor);
    int type = 0;
    int protocol = 0;
    socklen_t typeSize = sizeof type;
    socklen_t protocolSize = sizeof protocol;
    return ::getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &typeSize) == 0 && type == SOCK_STREAM
        && ::getsockopt(socket, SOL_SOCKET, SO_PROTOCOL, &protocol, &protocolSize) == 0 && protocol == IPPROTO_TCP;
}

} // namespace sonvela
