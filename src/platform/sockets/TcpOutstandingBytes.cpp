#include "platform/sockets/TcpOutstandingBytes.h"

#include "core/net/WebSocketUplink.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace sonvela {

qint64 TcpOutstandingBytes::count(qintptr descriptor)
{
    if (descriptor < 0)
        return -1;
    const int socket = static_cast<int>(descriptor);
    // Asked only of a TCP stream: on other descriptors the same request means something else.
    int type = 0;
    int protocol = 0;
    socklen_t typeSize = sizeof type;
    socklen_t protocolSize = sizeof protocol;
    if (::getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &typeSize) != 0 || type != SOCK_STREAM
        || ::getsockopt(socket, SOL_SOCKET, SO_PROTOCOL, &protocol, &protocolSize) != 0 || protocol != IPPROTO_TCP)
        return -1;
    int bytes = 0;
    if (::ioctl(socket, SIOCOUTQ, &bytes) != 0)
        return -1;
    return bytes;
}

void TcpOutstandingBytes::install()
{
    installOutstandingCounter(&TcpOutstandingBytes::count);
}

} // namespace sonvela
