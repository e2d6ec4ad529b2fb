/*
 * Checks TcpConnectionIdentity::confirms against a real loopback connection built from plain
 * sockets. LoopbackPair opens a listener, connects a client to it, accepts the server end and
 * records both ports. A table then pairs descriptors with claimed local and peer endpoints, and
 * each row states whether confirms must accept it. The pipe and the datagram socket are closed
 * afterwards, and the pair closes its own descriptors.
 */
#include "platform/sockets/TcpConnectionIdentity.h"

#include "support/websocket/LoopbackSocketOptions.h"

#include <QHostAddress>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace sonvela;
using namespace sonvela::test;

namespace {

// A connected pair on 127.0.0.1 and the endpoints of its client end.
struct LoopbackPair {
    int listener = -1;
    int client = -1;
    int server = -1;
    quint16 serverPort = 0;
    quint16 clientPort = 0;

    // If listening, creating the socket or connecting fails, the constructor returns early and
    // leaves server at -1 and clientPort at 0, which the test asserts against.
    LoopbackPair()
    {
        // listenOnLoopback writes the port it listens on into serverPort, and the client then
        // connects to that port.
        listener = listenOnLoopback(serverPort, [](qintptr) { return true; });
        client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(serverPort);
        if (listener < 0 || client < 0 || ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            return;
        // connect has already completed, so accept4 takes the waiting connection without blocking.
        server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        socklen_t length = sizeof address;
        // The kernel chose the client's port at connect, so it is read back with getsockname.
        if (::getsockname(client, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            clientPort = ntohs(address.sin_port);
    }
    ~LoopbackPair()
    {
        // Any descriptor still at -1 from a failed setup is skipped.
        for (const int fd : { client, server, listener }) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    // Copying is deleted so each descriptor is closed exactly once.
    LoopbackPair(const LoopbackPair&) = delete;
    LoopbackPair& operator=(const LoopbackPair&) = delete;
};

} // namespace

// The kernel confirms a descriptor only with both of its connection's endpoints, in their order; anything
// else, and what is no TCP connection, is refused.
TEST(TcpConnectionIdentityTest, ConfirmsADescriptorOnlyWithItsOwnEndpoints)
{
    LoopbackPair pair;
    ASSERT_GE(pair.server, 0);
    ASSERT_NE(pair.clientPort, 0);
    const QHostAddress loopback(QHostAddress::LocalHost);
    const QHostAddress mapped(QStringLiteral("::ffff:127.0.0.1"));
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    // An unconnected UDP socket, used as a descriptor that is no TCP connection.
    const int datagram = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const struct {
        const char* name;
        qintptr descriptor;
        QHostAddress local;
        quint16 localPort;
        QHostAddress peer;
        quint16 peerPort;
        bool confirmed;
    } cases[] = {
        { "the client's own endpoints", pair.client, loopback, pair.clientPort, loopback, pair.serverPort, true },
        { "written as IPv4-mapped IPv6", pair.client, mapped, pair.clientPort, mapped, pair.serverPort, true },
        { "the server end's, seen from it", pair.server, loopback, pair.serverPort, loopback, pair.clientPort, true },
        { "the ends swapped", pair.client, loopback, pair.serverPort, loopback, pair.clientPort, false },
        { "another peer port", pair.client, loopback, pair.clientPort, loopback, quint16(pair.serverPort + 1), false },
        { "another local port", pair.client, loopback, quint16(pair.clientPort + 1), loopback, pair.serverPort, false },
        { "another peer address", pair.client, loopback, pair.clientPort, QHostAddress(QStringLiteral("127.0.0.2")),
            pair.serverPort, false },
        { "no address", pair.client, QHostAddress(), pair.clientPort, loopback, pair.serverPort, false },
        { "the listener", pair.listener, loopback, pair.serverPort, loopback, pair.clientPort, false },
        { "a pipe", pipe[1], loopback, pair.clientPort, loopback, pair.serverPort, false },
        { "a datagram socket", datagram, loopback, pair.clientPort, loopback, pair.serverPort, false },
        { "no descriptor", -1, loopback, pair.clientPort, loopback, pair.serverPort, false },
    };
    // SCOPED_TRACE attaches the row's name to any failure reported inside the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TcpConnectionIdentity::confirms(c.descriptor, c.local, c.localPort, c.peer, c.peerPort), c.confirmed);
    }
    ::close(pipe[0]);
    ::close(pipe[1]);
    ::close(datagram);
}
