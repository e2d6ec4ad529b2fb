/*
 * Relays one client connection to a server on loopback in its own thread. Only the client's upload
 * is slowed to a set rate, while the server's bytes pass back as fast as the client takes them.
 * run() accepts the client and connects to the server with a deadline. relay() then loops until
 * either side ends, a socket error occurs or the destructor sets m_stopping, and m_ended marks
 * that the relay is over. Each direction has one pending buffer, and a side is read only while
 * that buffer has room.
 */
#include "support/websocket/ThrottledTcpRelay.h"

#include "support/websocket/LoopbackSocketOptions.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace sonvela::test {

namespace {

constexpr int kPollMs = 5;
constexpr auto kConnectLimit = std::chrono::seconds(5);
// The most the relay reads from the server before the client has taken it.
constexpr qsizetype kMaximumToClientBytes = 4 * 1024 * 1024;

bool setNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL, 0);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool wouldBlock()
{
    // EINTR is grouped with would-block, so the call is simply tried again on a later round.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

// Writes what the socket takes now from the front of pending; false when the connection failed.
bool writeSome(int fd, QByteArray& pending)
{
    if (pending.isEmpty())
        return true;
    const ssize_t sent = ::send(fd, pending.constData(), static_cast<size_t>(pending.size()), MSG_NOSIGNAL);
    if (sent < 0)
        return wouldBlock();
    // A partial send leaves the rest at the front for the next call.
    pending.remove(0, sent);
    return true;
}

} // namespace

ThrottledTcpRelay::ThrottledTcpRelay(quint16 serverPort, double clientBytesPerSecond)
    : m_serverPort(serverPort)
    , m_bytesPerSecond(clientBytesPerSecond)
{
    m_listener = listenOnLoopback(m_port, smallReceiveBuffer);
    if (m_listener < 0)
        return;
    m_thread = std::thread([this] { run(); });
}

ThrottledTcpRelay::~ThrottledTcpRelay()
{
    m_stopping = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listener >= 0)
        ::close(m_listener);
}

void ThrottledTcpRelay::run()
{
    const int client = acceptUntilStopped(m_listener, m_stopping, kPollMs);
    if (client < 0)
        return;

    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(m_serverPort);
    // The server socket is non-blocking so connect() can be waited for with a deadline.
    bool connected = server >= 0 && setNonBlocking(server);
    // An immediate success skips the wait. On EINPROGRESS the socket is polled for writability in
    // 50 ms steps for up to 5 s, and SO_ERROR then tells whether the connect worked.
    if (connected && ::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        connected = errno == EINPROGRESS;
        const auto deadline = std::chrono::steady_clock::now() + kConnectLimit;
        pollfd writable { server, POLLOUT, 0 };
        while (connected && !m_stopping && ::poll(&writable, 1, 50) == 0)
            connected = std::chrono::steady_clock::now() < deadline;
        int error = 0;
        socklen_t size = sizeof error;
        connected = connected && !m_stopping && ::getsockopt(server, SOL_SOCKET, SO_ERROR, &error, &size) == 0
            && error == 0;
    }
    if (connected && setNonBlocking(client))
        relay(client, server);
    // Set before the sockets close, whether relaying ended or never started.
    m_ended = true;
    if (server >= 0)
        ::close(server);
    ::close(client);
}

void ThrottledTcpRelay::relay(int client, int server)
{
    using Clock = std::chrono::steady_clock;
    // Read allowance in bytes: refilled at the rate, kept to a fifth of a second's worth (at least one
    // read) so that an idle spell is not made up for with a burst.
    const double burst = std::max(m_bytesPerSecond / 5.0, 4096.0);
    // At 100000 B/s the cap is 20000 bytes and 0.1 s idle adds 10000. At 10000 B/s the cap is the
    // 4096-byte floor.
    double allowance = 0;
    Clock::time_point refilled = Clock::now();
    QByteArray toServer;
    QByteArray toClient;
    char buffer[65536];
    while (!m_stopping) {
        const Clock::time_point now = Clock::now();
        const double elapsed = std::chrono::duration<double>(now - refilled).count();
        allowance = std::min(burst, allowance + m_bytesPerSecond * elapsed);
        refilled = now;

        // Pending bytes go out first, so a buffer is emptied before more is read into it.
        if (!writeSome(server, toServer) || !writeSome(client, toClient))
            return;
        // The client is read only when nothing waits for the server, so a slow server pushes back
        // on the client. Each read is capped by both the allowance and the buffer.
        if (toServer.isEmpty() && allowance >= 1.0) {
            const auto wanted = static_cast<size_t>(std::min<double>(allowance, sizeof buffer));
            const ssize_t received = ::recv(client, buffer, wanted, 0);
            if (received == 0 || (received < 0 && !wouldBlock()))
                return;
            if (received > 0) {
                allowance -= static_cast<double>(received);
                m_forwarded += received;
                toServer.append(buffer, received);
                if (!writeSome(server, toServer))
                    return;
            }
        }
        // The server is read until 4 MB wait for the client.
        if (toClient.size() < kMaximumToClientBytes) {
            const ssize_t received = ::recv(server, buffer, sizeof buffer, 0);
            if (received == 0 || (received < 0 && !wouldBlock()))
                return;
            if (received > 0) {
                toClient.append(buffer, received);
                if (!writeSome(client, toClient))
                    return;
            }
        }

        // Waits for the server's bytes or for room to pass bytes on; the client's bytes, and its orderly
        // end behind them, are read on the next refill.
        pollfd sockets[2] = {
            { server, static_cast<short>(POLLIN | (toServer.isEmpty() ? 0 : POLLOUT)), 0 },
            { client, static_cast<short>(toClient.isEmpty() ? 0 : POLLOUT), 0 },
        };
        ::poll(sockets, 2, kPollMs);
        // POLLERR or POLLHUP on either side ends the relay. A client with nothing pending is
        // polled for these alone.
        if ((sockets[0].revents & (POLLERR | POLLHUP)) != 0 || (sockets[1].revents & (POLLERR | POLLHUP)) != 0)
            return;
    }
}

} // namespace sonvela::test
