#pragma once

#include <QtGlobal>

namespace sonvela {

// The least round trip the kernel has measured on a TCP connection, from a segment's transmission to its
// acknowledgement (its windowed minimum, TCP_INFO's tcpi_min_rtt): the time the path takes at the least to
// carry data one way and the acknowledgement back. A path that becomes faster lowers it with the first
// acknowledgement that comes across it. The WebSocket connections read it through the reader of core/net
// (installMinimumRoundTripReader).
class TcpMinimumRoundTrip {
public:
    // The minimum for a TCP socket, in seconds; -1 before the kernel has measured one, or for anything else.
    static double seconds(qintptr descriptor);
    // Installs seconds() as the process's reader.
    static void install();
};

} // namespace sonvela
