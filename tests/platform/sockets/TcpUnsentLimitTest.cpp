#include "platform/sockets/TcpUnsentLimit.h"

#include "platform/sockets/TcpMinimumRoundTrip.h"
#include "platform/sockets/TcpOutstandingBytes.h"

#include "support/websocket/LoopbackSocketOptions.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <vector>

using namespace sonvela;
using namespace sonvela::test;

namespace {

// The largest segment the kernel fills before it looks at the threshold again (loopback's).
constexpr qint64 kSegmentBytes = 65536;

// A connection on 127.0.0.1 whose server end never reads; both ends closed with it.
struct StalledConnection {
    int listener = -1;
    int client = -1;
    int server = -1;

    StalledConnection()
    {
        quint16 port = 0;
        listener = listenOnLoopback(port, [](qintptr) { return true; });
        client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (listener < 0 || client < 0
            || ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            return;
        server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ::fcntl(client, F_SETFL, ::fcntl(client, F_GETFL, 0) | O_NONBLOCK);
    }
    ~StalledConnection()
    {
        for (const int fd : { client, server, listener }) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    StalledConnection(const StalledConnection&) = delete;
    StalledConnection& operator=(const StalledConnection&) = delete;
};

// Writes until the socket takes no more, then waits a little for it to become writable again and writes
// what it then takes, until it stays full; the bytes it took.
qint64 writeUntilFull(int fd)
{
    static const std::vector<char> block(16384, '\x11');
    qint64 taken = 0;
    for (int round = 0; round < 1000; ++round) {
        for (;;) {
            const ssize_t sent = ::send(fd, block.data(), block.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                break;
            taken += sent;
        }
        pollfd writable { fd, POLLOUT, 0 };
        if (::poll(&writable, 1, 200) == 0)
            break;
    }
    return taken;
}

} // namespace

// Against a peer that stops reading, the kernel takes writes until about the threshold waits unsent (and
// the segment it was filling), then refuses them and polls as not writable; without a threshold it takes
// megabytes.
TEST(TcpUnsentLimitTest, TheKernelStopsTakingWritesOnceTheThresholdIsUnsent)
{
    for (const std::optional<int> threshold : { std::optional<int>(), std::optional<int>(32768), std::optional<int>(16384) }) {
        SCOPED_TRACE(threshold ? *threshold : 0);
        StalledConnection connection;
        ASSERT_GE(connection.server, 0);
        if (threshold) {
            ASSERT_TRUE(TcpUnsentLimit::apply(connection.client, *threshold));
        }
        const qint64 taken = writeUntilFull(connection.client);
        const TcpSocketState state = tcpSocketState(connection.client);
        pollfd writable { connection.client, POLLOUT, 0 };
        const int writableNow = ::poll(&writable, 1, 0);
        std::cout << "threshold " << (threshold ? *threshold : 0) << ": the kernel took " << taken << " bytes, "
                  << state.unsentBytes << " of them unsent\n";
        if (!threshold) {
            EXPECT_GT(state.unsentBytes, 1024 * 1024);
            continue;
        }
        EXPECT_EQ(state.unsentThreshold, *threshold);
        EXPECT_GE(state.unsentBytes, *threshold);
        EXPECT_LE(state.unsentBytes, *threshold + kSegmentBytes);
        EXPECT_EQ(writableNow, 0);
    }
}

// Only a TCP socket takes the threshold.
TEST(TcpUnsentLimitTest, RefusesWhatIsNoTcpSocket)
{
    int pipe[2] = { -1, -1 };
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    const int datagram = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(datagram, 0);
    EXPECT_FALSE(TcpUnsentLimit::apply(-1, 32768));
    EXPECT_FALSE(TcpUnsentLimit::apply(pipe[1], 32768));
    EXPECT_FALSE(TcpUnsentLimit::apply(datagram, 32768));
    for (const int fd : { pipe[0], pipe[1], datagram })
        ::close(fd);
}

// What the kernel holds of a connection's upload: nothing before a write; against a peer that stops
// reading, at least what waits unsent and at most what it took; nothing again once the peer has read it
// all and acknowledged it. Anything but a TCP socket has no count.
TEST(TcpOutstandingBytesTest, CountsWhatTheKernelHoldsOfTheUpload)
{
    StalledConnection connection;
    ASSERT_GE(connection.server, 0);
    EXPECT_EQ(TcpOutstandingBytes::count(connection.client), 0);
    ASSERT_TRUE(TcpUnsentLimit::apply(connection.client, 32768));
    const qint64 taken = writeUntilFull(connection.client);
    const qint64 held = TcpOutstandingBytes::count(connection.client);
    const TcpSocketState state = tcpSocketState(connection.client);
    std::cout << "the kernel took " << taken << " bytes and holds " << held << ", " << state.unsentBytes
              << " of them unsent\n";
    EXPECT_GE(held, state.unsentBytes);
    EXPECT_GT(held, 0);
    EXPECT_LE(held, taken);

    // The peer reads everything; its acknowledgements empty the count.
    std::vector<char> buffer(65536);
    qint64 read = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (TcpOutstandingBytes::count(connection.client) != 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd readable { connection.server, POLLIN, 0 };
        if (::poll(&readable, 1, 50) > 0) {
            const ssize_t got = ::recv(connection.server, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (got > 0)
                read += got;
        }
    }
    EXPECT_EQ(TcpOutstandingBytes::count(connection.client), 0) << "read " << read << " of " << taken;

    int pipe[2] = { -1, -1 };
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    const int datagram = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(datagram, 0);
    EXPECT_EQ(TcpOutstandingBytes::count(-1), -1);
    EXPECT_EQ(TcpOutstandingBytes::count(pipe[1]), -1);
    EXPECT_EQ(TcpOutstandingBytes::count(datagram), -1);
    for (const int fd : { pipe[0], pipe[1], datagram })
        ::close(fd);
}

// The least round trip of a connection: the kernel has one once the connection has opened, on loopback a
// small fraction of a second, and it stays once data has gone and been acknowledged. Anything but a TCP
// socket has none.
TEST(TcpMinimumRoundTripTest, ReadsTheLeastRoundTripTheKernelHasMeasured)
{
    StalledConnection connection;
    ASSERT_GE(connection.server, 0);
    const double opened = TcpMinimumRoundTrip::seconds(connection.client);
    EXPECT_GT(opened, 0.0);
    EXPECT_LT(opened, 0.5);
    ASSERT_EQ(::send(connection.client, "x", 1, MSG_NOSIGNAL), 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (TcpOutstandingBytes::count(connection.client) != 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd readable { connection.server, POLLIN, 0 };
        char byte = 0;
        if (::poll(&readable, 1, 50) > 0)
            ::recv(connection.server, &byte, 1, MSG_DONTWAIT);
    }
    const double afterData = TcpMinimumRoundTrip::seconds(connection.client);
    EXPECT_GT(afterData, 0.0);
    EXPECT_LE(afterData, opened);

    int pipe[2] = { -1, -1 };
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    const int datagram = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(datagram, 0);
    EXPECT_EQ(TcpMinimumRoundTrip::seconds(-1), -1);
    EXPECT_EQ(TcpMinimumRoundTrip::seconds(pipe[1]), -1);
    EXPECT_EQ(TcpMinimumRoundTrip::seconds(datagram), -1);
    for (const int fd : { pipe[0], pipe[1], datagram })
        ::close(fd);
}
