/*
 * Accepts one connection on a loopback listener in its own thread, answers the WebSocket opening
 * request by hand, sends the greeting frames and then never reads again. From then on it only
 * probes the connection. Each 50 ms round records how many bytes wait unread, sends a ping and
 * watches for a reset or the client's end, and the results go into atomics the test reads. The
 * destructor sets m_stopping, which every wait in the thread checks at least every 50 ms, and then
 * joins.
 */
#include "support/websocket/NonReadingWebSocketPeer.h"

#include "support/websocket/LoopbackSocketOptions.h"

#include <QCryptographicHash>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

namespace sonvela::test {

namespace {

constexpr int kPollMs = 50;
constexpr auto kHandshakeLimit = std::chrono::seconds(5);
constexpr qsizetype kMaximumRequestBytes = 16384;

} // namespace

NonReadingWebSocketPeer::NonReadingWebSocketPeer(QList<QByteArray> greeting)
    : m_greeting(std::move(greeting))
{
    m_listener = listenOnLoopback(m_port, narrowReceiveWindow);
    if (m_listener < 0)
        return;
    m_thread = std::thread([this] { run(); });
}

NonReadingWebSocketPeer::~NonReadingWebSocketPeer()
{
    m_stopping = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listener >= 0)
        ::close(m_listener);
}

void NonReadingWebSocketPeer::run()
{
    const int fd = acceptUntilStopped(m_listener, m_stopping, kPollMs);
    if (fd < 0)
        return;
    if (!handshake(fd)) {
        ::close(fd);
        return;
    }
    m_upgraded = true;

    // An empty-payload ping: 0x80|0x9 gives the byte 0x89, followed by the length 0.
    const QByteArray ping = frame(0x9, QByteArray());
    while (!m_stopping && !m_sawEnd) {
        int queued = 0;
        if (::ioctl(fd, FIONREAD, &queued) == 0)
            m_unreadBytes = queued;
        // Sent non-blocking, so a full window makes the ping wait and EAGAIN is not an end; any
        // other error, a reset among them, is.
        const ssize_t sent = ::send(fd, ping.constData(), static_cast<size_t>(ping.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            m_sawEnd = true;
            break;
        }
        // POLLIN is left out: unread data is always there.
        pollfd connection { fd, POLLRDHUP, 0 };
        // POLLERR and POLLHUP are reported without being asked for, and the 50 ms timeout paces
        // the pings.
        if (::poll(&connection, 1, kPollMs) > 0 && (connection.revents & (POLLERR | POLLHUP | POLLRDHUP)) != 0)
            m_sawEnd = true;
    }
    ::close(fd);
}

bool NonReadingWebSocketPeer::handshake(int fd)
{
    const auto deadline = std::chrono::steady_clock::now() + kHandshakeLimit;
    QByteArray request;
    while (!request.contains("\r\n\r\n")) {
        // The size is checked before each read, so a request can pass 16384 bytes by at most one
        // 4096-byte read before it is refused. The short poll lets m_stopping and the 5 s deadline
        // be checked.
        if (request.size() > kMaximumRequestBytes || m_stopping || std::chrono::steady_clock::now() > deadline)
            return false;
        pollfd readable { fd, POLLIN, 0 };
        if (::poll(&readable, 1, kPollMs) <= 0)
            continue;
        char buffer[4096];
        const ssize_t received = ::recv(fd, buffer, sizeof buffer, 0);
        if (received <= 0)
            return false;
        request.append(buffer, received);
    }
    QByteArray key;
    // Lines split on '\n' keep their '\r', which trimmed() removes; the header name matches in any
    // case.
    for (const QByteArray& line : request.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "sec-websocket-key")
            key = line.mid(colon + 1).trimmed();
    }
    if (key.isEmpty())
        return false;
    // The accept value is the Base64 SHA-1 of the key joined with the protocol's fixed GUID.
    const QByteArray accept = QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
        QCryptographicHash::Sha1).toBase64();
    QByteArray reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Accept: " + accept + "\r\n\r\n";
    for (const QByteArray& message : std::as_const(m_greeting))
        reply += frame(0x1, message);
    return writeAll(fd, reply);
}

bool NonReadingWebSocketPeer::writeAll(int fd, const QByteArray& bytes)
{
    const auto deadline = std::chrono::steady_clock::now() + kHandshakeLimit;
    qsizetype written = 0;
    // Sends may be partial. Only errors other than EAGAIN, EWOULDBLOCK or EINTR fail, and the
    // whole write gets 5 s.
    while (written < bytes.size()) {
        if (m_stopping || std::chrono::steady_clock::now() > deadline)
            return false;
        pollfd writable { fd, POLLOUT, 0 };
        if (::poll(&writable, 1, kPollMs) <= 0)
            continue;
        const ssize_t sent = ::send(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written),
            MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (sent > 0)
            written += sent;
    }
    return true;
}

QByteArray NonReadingWebSocketPeer::frame(unsigned char opcode, const QByteArray& payload)
{
    QByteArray bytes;
    // 0x80 sets FIN, so each frame is a whole message. There is no mask bit, as server frames
    // carry none.
    bytes.append(static_cast<char>(0x80 | opcode));
    const quint64 size = static_cast<quint64>(payload.size());
    // The length sits in the second byte up to 125. Beyond that comes 126 and a 16-bit big-endian
    // length, else 127 and a 64-bit one. A 300-byte text frame starts 0x81 0x7E 0x01 0x2C.
    if (size < 126) {
        bytes.append(static_cast<char>(size));
    } else if (size <= 0xFFFF) {
        bytes.append(static_cast<char>(126));
        for (int shift = 8; shift >= 0; shift -= 8)
            bytes.append(static_cast<char>((size >> shift) & 0xFF));
    } else {
        bytes.append(static_cast<char>(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            bytes.append(static_cast<char>((size >> shift) & 0xFF));
    }
    return bytes + payload;
}

} // namespace sonvela::test
