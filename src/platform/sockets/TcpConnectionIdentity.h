#pragma once

#include <QtGlobal>

class QHostAddress;

namespace sonvela {

// Whether a descriptor is the kernel's TCP connection between two endpoints, asked before a descriptor a
// socket reports is used for that connection: a socket that connects through a proxy engine reports a
// number of the engine's own, which may name nothing or another connection of the process. The WebSocket
// connections ask it through the confirmer of core/net (installConnectionConfirmer).
class TcpConnectionIdentity {
public:
    // Whether the descriptor is a TCP socket whose local and peer endpoints are these (an IPv4 address also
    // matches its IPv4-mapped IPv6 form).
    static bool confirms(qintptr descriptor, const QHostAddress& localAddress, quint16 localPort,
        const QHostAddress& peerAddress, quint16 peerPort);
    // Installs confirms() as the process's confirmer.
    static void install();
};

} // namespace sonvela
