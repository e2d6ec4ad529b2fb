#include "platform/sockets/TcpConnectionIdentity.h"

#include "core/net/WebSocketUplink.h"
#include "platform/sockets/TcpDescriptor.h"

#include <QHostAddress>

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace sonvela {

namespace {

// The same address, whether either is written as IPv4 or as an IPv4-mapped IPv6 address; the IPv6 scope is
// not compared (the kernel numbers it, Qt may name it).
bool sameAddress(const QHostAddress& a, const QHostAddress& b)
{
    bool aIsIPv4 = false;
    bool bIsIPv4 = false;
    const quint32 a4 = a.toIPv4Address(&aIsIPv4);
    const quint32 b4 = b.toIPv4Address(&bIsIPv4);
    if (aIsIPv4 || bIsIPv4)
        return aIsIPv4 && bIsIPv4 && a4 == b4;
    if (a.protocol() != QAbstractSocket::IPv6Protocol || b.protocol() != QAbstractSocket::IPv6Protocol)
        return false;
    const Q_IPV6ADDR a6 = a.toIPv6Address();
    const Q_IPV6ADDR b6 = b.toIPv6Address();
    return std::memcmp(a6.c, b6.c, sizeof a6.c) == 0;
}

// The endpoint the kernel gives for one end of a socket.
bool endpointIs(int socket, bool peer, const QHostAddress& address, quint16 port)
{
    sockaddr_storage storage {};
    socklen_t size = sizeof storage;
    auto* raw = reinterpret_cast<sockaddr*>(&storage);
    if ((peer ? ::getpeername(socket, raw, &size) : ::getsockname(socket, raw, &size)) != 0)
        return false;
    quint16 kernelPort = 0;
    if (storage.ss_family == AF_INET && size >= sizeof(sockaddr_in))
        kernelPort = ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
    else if (storage.ss_family == AF_INET6 && size >= sizeof(sockaddr_in6))
        kernelPort = ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    else
        return false;
    return kernelPort == port && sameAddress(QHostAddress(raw), address);
}

} // namespace

bool TcpConnectionIdentity::confirms(qintptr descriptor, const QHostAddress& localAddress, quint16 localPort,
    const QHostAddress& peerAddress, quint16 peerPort)
{
    if (localAddress.isNull() || peerAddress.isNull() || !TcpDescriptor::isStream(descriptor))
        return false;
    const int socket = static_cast<int>(descriptor);
    return endpointIs(socket, false, localAddress, localPort) && endpointIs(socket, true, peerAddress, peerPort);
}

void TcpConnectionIdentity::install()
{
    installConnectionConfirmer(&TcpConnectionIdentity::confirms);
}

} // namespace sonvela
