/*
 * Runs a SOCKS5 proxy on a loopback port on its own thread: the constructor binds and listens,
 * then starts run(), which polls the listener and every relayed pair. A new client goes through
 * handshake() on the relay thread itself, so relaying for other pairs pauses until that handshake
 * ends or its five-second step limit passes. Each pair keeps one pending buffer per direction, and
 * a side is read only when the buffer it fills is empty, so a slow reader backs pressure up to the
 * sender. The destructor sets m_stopping and joins; run() then closes every remaining pair.
 */
#include "support/websocket/LoopbackSocksProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace sonvela::test {

namespace {

// Bounds how long m_stopping goes unseen in the relay loop and how often connectTo rechecks its
// deadline.
constexpr int kPollMs = 50;
// Limit for the whole handshake of one client, and for how long a pair may hold pending bytes with
// no write progress before it is closed.
constexpr auto kStepLimit = std::chrono::seconds(5);
// One recv takes at most this many bytes; it also sizes run()'s stack buffer, so each pending
// direction holds at most 64 KB.
constexpr size_t kChunkBytes = 65536;

using Clock = std::chrono::steady_clock;

// Reads exactly `size` bytes before the deadline; false when the peer ends, fails or is too slow.
bool readExactly(int fd, unsigned char* into, size_t size, Clock::time_point deadline)
{
    size_t got = 0;
    while (got < size) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // The remaining time shrinks across iterations, so many short reads still share the single
        // deadline.
        if (left <= 0)
            return false;
        pollfd readable { fd, POLLIN, 0 };
        // A timed-out or interrupted poll loops back; the deadline check above ends the wait.
        if (::poll(&readable, 1, static_cast<int>(left)) <= 0)
            continue;
        const ssize_t count = ::recv(fd, into + got, size - got, 0);
        // Zero means the peer closed before all bytes came; EINTR and EAGAIN are retried rather
        // than treated as failure.
        if (count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN))
            return false;
        if (count > 0)
            got += static_cast<size_t>(count);
    }
    return true;
}

// Writes all of `data` before the deadline; false when the peer ends, fails or does not take it in time.
bool writeAll(int fd, const unsigned char* data, size_t size, Clock::time_point deadline)
{
    size_t sent = 0;
    while (sent < size) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd writable { fd, POLLOUT, 0 };
        if (::poll(&writable, 1, static_cast<int>(left)) <= 0)
            continue;
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE in the test process; MSG_DONTWAIT
        // keeps a partial write from blocking past the deadline.
        const ssize_t count = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        if (count > 0)
            sent += static_cast<size_t>(count);
    }
    return true;
}

// The SOCKS5 reply with a status and the bound endpoint (IPv4 or IPv6 as the socket has it).
std::vector<unsigned char> reply(unsigned char status, const sockaddr_storage* bound)
{
    // Version 5, the status and a reserved zero byte, then address type, address and port; the
    // port is copied as stored, already in network byte order.
    std::vector<unsigned char> bytes = { 0x05, status, 0x00 };
    if (bound != nullptr && bound->ss_family == AF_INET6) {
        const auto* address = reinterpret_cast<const sockaddr_in6*>(bound);
        // Address type 4 is IPv6: 16 address bytes and 2 port bytes, 22 bytes in all.
        bytes.push_back(0x04);
        bytes.insert(bytes.end(), address->sin6_addr.s6_addr, address->sin6_addr.s6_addr + 16);
        const uint16_t port = address->sin6_port;
        bytes.insert(bytes.end(), reinterpret_cast<const unsigned char*>(&port), reinterpret_cast<const unsigned char*>(&port) + 2);
        return bytes;
    }
    // Otherwise type 1, IPv4; with no bound address, as in refusals, address and port stay zero,
    // giving 10 bytes.
    bytes.push_back(0x01);
    in_addr address {};
    uint16_t port = 0;
    if (bound != nullptr && bound->ss_family == AF_INET) {
        address = reinterpret_cast<const sockaddr_in*>(bound)->sin_addr;
        port = reinterpret_cast<const sockaddr_in*>(bound)->sin_port;
    }
    bytes.insert(bytes.end(), reinterpret_cast<const unsigned char*>(&address), reinterpret_cast<const unsigned char*>(&address) + 4);
    bytes.insert(bytes.end(), reinterpret_cast<const unsigned char*>(&port), reinterpret_cast<const unsigned char*>(&port) + 2);
    return bytes;
}

// Connects to the target before the deadline; -1 when it cannot.
int connectTo(const sockaddr_storage& target, socklen_t size, Clock::time_point deadline)
{
    // Non-blocking so the connect can be waited for under the deadline instead of the kernel's own
    // connect timeout.
    const int fd = ::socket(target.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    // An immediate success is possible on loopback.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), size) == 0)
        return fd;
    if (errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    // Writable means the connect finished; SO_ERROR tells success from refusal, and any failure
    // ends the wait at once instead of polling again.
    while (Clock::now() < deadline) {
        pollfd writable { fd, POLLOUT, 0 };
        if (::poll(&writable, 1, kPollMs) <= 0)
            continue;
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
            return fd;
        break;
    }
    ::close(fd);
    return -1;
}

} // namespace

// One relayed connection: what was read from one side and not yet written to the other.
struct LoopbackSocksProxy::Pair {
    int client = -1;
    int target = -1;
    // Bytes read from the client still to be sent to the target; while nonempty, the client is not
    // read again.
    std::vector<unsigned char> toTarget;
    // Bytes read from the target still to be sent to the client; while nonempty, the target is not
    // read again.
    std::vector<unsigned char> toClient;
    // Time of the last write progress, or of the last round with nothing pending; run() closes the
    // pair when bytes stay pending longer than kStepLimit after it.
    Clock::time_point stalledSince = Clock::now();
};

LoopbackSocksProxy::LoopbackSocksProxy()
{
    // Port 0 in the zeroed address lets the kernel pick the port, read back by getsockname into
    // m_port.
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_listener, 16) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (m_listener >= 0)
            ::close(m_listener);
        // On any failure m_listener is -1 and no thread starts, so the destructor has nothing to
        // join.
        m_listener = -1;
        return;
    }
    m_port = ntohs(address.sin_port);
    // Started last, once m_listener and m_port are set, because run() polls m_listener at once.
    m_thread = std::thread([this] { run(); });
}

LoopbackSocksProxy::~LoopbackSocksProxy()
{
    // run() sees this within one kPollMs poll, or after a handshake in progress ends, and closes
    // its pairs before join returns.
    m_stopping = true;
    if (m_thread.joinable())
        m_thread.join();
    // Closed only after the join, since the relay thread polls and accepts on it until then.
    if (m_listener >= 0)
        ::close(m_listener);
}

int LoopbackSocksProxy::handshake(int client)
{
    const auto deadline = Clock::now() + kStepLimit;
    unsigned char head[2];
    // Greeting: version 5 and the count of offered methods; zero methods is refused.
    if (!readExactly(client, head, 2, deadline) || head[0] != 0x05 || head[1] == 0)
        return -1;
    // 255 holds any count a single byte can give.
    unsigned char methods[255];
    if (!readExactly(client, methods, head[1], deadline))
        return -1;
    // Only method 0, no authentication, is accepted; without it the client hears 0xFF, no
    // acceptable method, and the connection is dropped.
    const bool noAuthentication = std::memchr(methods, 0x00, head[1]) != nullptr;
    const unsigned char choice[2] = { 0x05, static_cast<unsigned char>(noAuthentication ? 0x00 : 0xFF) };
    if (!writeAll(client, choice, 2, deadline) || !noAuthentication)
        return -1;

    // Request header: version, command, reserved byte, address type; the command is checked only
    // after the whole request, port included, has been read.
    unsigned char request[4];
    if (!readExactly(client, request, 4, deadline) || request[0] != 0x05)
        return -1;
    sockaddr_storage target {};
    socklen_t targetSize = 0;
    if (request[3] == 0x01) {
        auto* address = reinterpret_cast<sockaddr_in*>(&target);
        address->sin_family = AF_INET;
        if (!readExactly(client, reinterpret_cast<unsigned char*>(&address->sin_addr), 4, deadline))
            return -1;
        targetSize = sizeof(sockaddr_in);
    } else if (request[3] == 0x04) {
        auto* address = reinterpret_cast<sockaddr_in6*>(&target);
        address->sin6_family = AF_INET6;
        if (!readExactly(client, address->sin6_addr.s6_addr, 16, deadline))
            return -1;
        targetSize = sizeof(sockaddr_in6);
    } else if (request[3] == 0x03) {
        // A name: only one that is an address is taken (a test proxy looks nothing up).
        unsigned char length = 0;
        // 256 bytes: up to 255 name bytes plus the terminating zero inet_pton needs, left there by
        // the initializer.
        char name[256] = {};
        if (!readExactly(client, &length, 1, deadline)
            || !readExactly(client, reinterpret_cast<unsigned char*>(name), length, deadline))
            return -1;
        auto* address4 = reinterpret_cast<sockaddr_in*>(&target);
        auto* address6 = reinterpret_cast<sockaddr_in6*>(&target);
        if (::inet_pton(AF_INET, name, &address4->sin_addr) == 1) {
            address4->sin_family = AF_INET;
            targetSize = sizeof(sockaddr_in);
        } else if (::inet_pton(AF_INET6, name, &address6->sin6_addr) == 1) {
            address6->sin6_family = AF_INET6;
            targetSize = sizeof(sockaddr_in6);
        }
    } else {
        return -1;
    }
    // The port stays in network byte order, as sin_port and sin6_port expect.
    uint16_t port = 0;
    if (!readExactly(client, reinterpret_cast<unsigned char*>(&port), 2, deadline))
        return -1;
    // Status 8, address type not supported, when the name was no address; 7, command not
    // supported, for anything but CONNECT (1).
    if (targetSize == 0 || request[1] != 0x01) {
        // Address type or command not supported.
        const std::vector<unsigned char> refusal = reply(targetSize == 0 ? 0x08 : 0x07, nullptr);
        writeAll(client, refusal.data(), refusal.size(), deadline);
        return -1;
    }
    if (target.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(&target)->sin_port = port;
    else
        reinterpret_cast<sockaddr_in6*>(&target)->sin6_port = port;

    // The connect uses what is left of the same five-second deadline.
    const int outbound = connectTo(target, targetSize, deadline);
    if (outbound < 0) {
        // Status 5, connection refused, for any connect failure.
        const std::vector<unsigned char> refusal = reply(0x05, nullptr);
        writeAll(client, refusal.data(), refusal.size(), deadline);
        return -1;
    }
    // The outbound socket's local endpoint goes into the grant; if getsockname fails, bound stays
    // zeroed and reply() sends zeros.
    sockaddr_storage bound {};
    socklen_t boundSize = sizeof bound;
    ::getsockname(outbound, reinterpret_cast<sockaddr*>(&bound), &boundSize);
    // Counted before the client hears of it: a client that has read the grant always finds its
    // connection among those made.
    ++m_connectionsMade;
    const std::vector<unsigned char> granted = reply(0x00, &bound);
    if (!writeAll(client, granted.data(), granted.size(), deadline)) {
        ::close(outbound);
        return -1;
    }
    // The caller owns both the returned descriptor and the client's.
    return outbound;
}

void LoopbackSocksProxy::run()
{
    std::vector<Pair> pairs;
    auto end = [](Pair& pair) {
        ::close(pair.client);
        ::close(pair.target);
        // Marking -1 lets erase_if drop the pair after the pass over pairs, so indices into fds
        // stay valid while it runs.
        pair.client = pair.target = -1;
    };
    // One shared stack buffer; each recv is copied straight into the pair's pending vector, so the
    // buffer is free again for the next call.
    unsigned char buffer[kChunkBytes];
    while (!m_stopping) {
        std::vector<pollfd> fds;
        // Slot 0 is the listener; pair i then takes slots 1+2i for its client and 2+2i for its
        // target, matching the indexing below.
        fds.push_back({ m_listener, POLLIN, 0 });
        for (const Pair& pair : pairs) {
            // Each side is read only once what was read from it before has been passed on.
            fds.push_back({ pair.client, static_cast<short>((pair.toTarget.empty() ? POLLIN : 0) | (pair.toClient.empty() ? 0 : POLLOUT)), 0 });
            // A side is polled for writing only while bytes are pending for it.
            fds.push_back({ pair.target, static_cast<short>((pair.toClient.empty() ? POLLIN : 0) | (pair.toTarget.empty() ? 0 : POLLOUT)), 0 });
        }
        // A poll failure other than an interruption stops the relay; remaining pairs are closed
        // after the loop.
        if (::poll(fds.data(), fds.size(), kPollMs) < 0 && errno != EINTR)
            break;
        for (size_t index = 0; index < pairs.size(); ++index) {
            Pair& pair = pairs[index];
            // For pair index 1, client is fds[3] and target fds[4].
            const pollfd& client = fds[1 + 2 * index];
            const pollfd& target = fds[2 + 2 * index];
            bool ended = false;
            auto move = [&](int from, short events, std::vector<unsigned char>& into) {
                // POLLHUP and POLLERR also lead to a recv, so that it reports the end or error and
                // the pair is closed.
                if ((events & (POLLIN | POLLHUP | POLLERR)) == 0 || !into.empty())
                    return;
                const ssize_t count = ::recv(from, buffer, sizeof buffer, MSG_DONTWAIT);
                if (count > 0)
                    into.assign(buffer, buffer + count);
                else if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                    ended = true;
            };
            auto pass = [&](int to, short events, std::vector<unsigned char>& from) {
                if ((events & (POLLOUT | POLLERR)) == 0 || from.empty())
                    return;
                const ssize_t count = ::send(to, from.data(), from.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (count > 0) {
                    // A partial send keeps the rest for the next round, and any progress resets
                    // the stall clock.
                    from.erase(from.begin(), from.begin() + count);
                    pair.stalledSince = Clock::now();
                } else if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    ended = true;
                }
            };
            // Pending bytes are sent before new ones are read, so a buffer emptied here can take a
            // read in the same round.
            pass(pair.target, target.revents, pair.toTarget);
            pass(pair.client, client.revents, pair.toClient);
            move(pair.client, client.revents, pair.toTarget);
            move(pair.target, target.revents, pair.toClient);
            // A pair with nothing pending never times out; only one holding bytes nobody takes for
            // over five seconds is closed.
            const bool waiting = !pair.toTarget.empty() || !pair.toClient.empty();
            if (!waiting)
                pair.stalledSince = Clock::now();
            if (ended || (waiting && Clock::now() - pair.stalledSince > kStepLimit))
                end(pair);
        }
        std::erase_if(pairs, [](const Pair& pair) { return pair.client < 0; });
        // The new client is handled after the relay pass; its handshake blocks this thread for up
        // to kStepLimit.
        if ((fds[0].revents & POLLIN) != 0) {
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            // A failed accept just starts the next round.
            if (client < 0)
                continue;
            const int target = handshake(client);
            if (target < 0) {
                ::close(client);
                continue;
            }
            Pair pair;
            pair.client = client;
            pair.target = target;
            // The pair joins the poll set in the next round.
            pairs.push_back(std::move(pair));
        }
    }
    // On stop or poll failure every remaining pair's descriptors are closed; the listener stays
    // open for the destructor.
    for (Pair& pair : pairs)
        end(pair);
}

} // namespace sonvela::test
