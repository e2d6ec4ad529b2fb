#pragma once

#include <QtGlobal>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

namespace sonvela::test {

// Set on a listening socket before any connection arrives: accepted sockets inherit the buffer size, and
// the handshake offers the client the small segment and window. The segment matters as much as the
// buffer: the client's kernel sizes its send buffer from the segment the server offers (loopback's is
// 64 KB), and that buffer alone would hold megabytes of upload. A client uploading into a server that
// stops reading then runs out of room after a few hundred kilobytes.
inline bool narrowReceiveWindow(qintptr descriptor)
{
    constexpr int receiveBufferBytes = 16384;
    constexpr int segmentBytes = 1460;
    const int fd = static_cast<int>(descriptor);
    return fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes) == 0
        && ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segmentBytes, sizeof segmentBytes) == 0;
}

// Only a client's own receive buffer, small, so what a slow reader has not read yet backs up to the client
// instead of waiting in this end's kernel.
inline bool smallReceiveBuffer(qintptr descriptor)
{
    constexpr int receiveBufferBytes = 16384;
    const int fd = static_cast<int>(descriptor);
    return fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes) == 0;
}

// A TCP socket listening on 127.0.0.1 at a port the kernel picks (left in `port`), `prepare` run on it
// before it binds (options the accepted sockets inherit); -1 when a step fails.
inline int listenOnLoopback(quint16& port, bool (*prepare)(qintptr))
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (listener < 0 || !prepare(listener)
        || ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener, 4) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener >= 0)
            ::close(listener);
        return -1;
    }
    port = ntohs(address.sin_port);
    return listener;
}

// The first connection to `listener`, looked for every `pollMs` until `stopping` is set; -1 when stopped.
inline int acceptUntilStopped(int listener, const std::atomic<bool>& stopping, int pollMs)
{
    int fd = -1;
    while (fd < 0 && !stopping) {
        pollfd listening { listener, POLLIN, 0 };
        if (::poll(&listening, 1, pollMs) > 0)
            fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    return fd;
}

// What the kernel says of a connected TCP socket: the bytes of its upload not sent yet, its unsent
// threshold (TCP_NOTSENT_LOWAT; 0 when it has none of its own), its send buffer and the peer's port; -1
// when it cannot be read.
struct TcpSocketState {
    qint64 unsentBytes = -1;
    int unsentThreshold = -1;
    int sendBufferBytes = -1;
    int peerPort = -1;
};

inline TcpSocketState tcpSocketState(qintptr descriptor)
{
    TcpSocketState state;
    const int fd = static_cast<int>(descriptor);
    if (fd < 0)
        return state;
    int unsent = 0;
    if (::ioctl(fd, SIOCOUTQNSD, &unsent) == 0)
        state.unsentBytes = unsent;
    int value = 0;
    socklen_t size = sizeof value;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &value, &size) == 0)
        state.unsentThreshold = value;
    size = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &value, &size) == 0)
        state.sendBufferBytes = value;
    sockaddr_in address {};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.sin_family == AF_INET)
        state.peerPort = ntohs(address.sin_port);
    return state;
}

} // namespace sonvela::test
