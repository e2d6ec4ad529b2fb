#pragma once

#include <QtGlobal>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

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

} // namespace sonvela::test
