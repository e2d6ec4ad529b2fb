#include "platform/sockets/TcpMinimumRoundTrip.h"

#include "core/net/WebSocketUplink.h"
#include "platform/sockets/TcpDescriptor.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <limits>

namespace sonvela {

double TcpMinimumRoundTrip::seconds(qintptr descriptor)
{
    if (!TcpDescriptor::isStream(descriptor))
        return -1;
    const int socket = static_cast<int>(descriptor);
    tcp_info info {};
    socklen_t size = sizeof info;
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return -1;
    // A kernel older than the field gives a shorter record.
    if (size < offsetof(tcp_info, tcpi_min_rtt) + sizeof info.tcpi_min_rtt)
        return -1;
    // No measurement yet reads as the largest value (or 0 before the connection has any).
    if (info.tcpi_min_rtt == 0 || info.tcpi_min_rtt == std::numeric_limits<decltype(info.tcpi_min_rtt)>::max())
        return -1;
    return static_cast<double>(info.tcpi_min_rtt) / 1e6;
}

void TcpMinimumRoundTrip::install()
{
    installMinimumRoundTripReader(&TcpMinimumRoundTrip::seconds);
}

} // namespace sonvela
