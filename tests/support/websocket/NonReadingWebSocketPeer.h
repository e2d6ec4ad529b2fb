#pragma once

#include <QByteArray>
#include <QList>

#include <atomic>
#include <thread>

namespace sonvela::test {

// A WebSocket server on 127.0.0.1 that accepts one connection, completes the opening handshake, sends
// its greeting and then never reads again: what the client writes fills the kernel's buffers on both
// ends (the receive window is small) and stays there. It works on the bare socket in a thread of its
// own, so nothing reads behind its back.
//
// A peer that does not read learns of the client giving the connection up only from a reset: it writes
// a WebSocket ping every 50 ms, which a socket the client has closed answers with one (so does closing
// a socket with unread data), and it also notices an orderly end (the client's FIN) when one gets
// through. A client that merely closes the WebSocket and keeps the socket open, its close frame stuck
// behind data the kernel will not take, goes on taking the pings and is not seen to end (unless the
// kernel lets the last few hundred bytes through after all, and the socket then closes by itself).
class NonReadingWebSocketPeer {
public:
    // greeting: text messages sent right after the handshake.
    explicit NonReadingWebSocketPeer(QList<QByteArray> greeting = {});
    ~NonReadingWebSocketPeer();
    NonReadingWebSocketPeer(const NonReadingWebSocketPeer&) = delete;
    NonReadingWebSocketPeer& operator=(const NonReadingWebSocketPeer&) = delete;

    quint16 port() const { return m_port; }
    // The handshake is done and the greeting sent.
    bool upgraded() const { return m_upgraded.load(); }
    // Whether the peer has seen the connection end (a reset or the client's FIN).
    bool sawEnd() const { return m_sawEnd.load(); }
    // The bytes the client sent that wait unread in the peer's receive buffer.
    qint64 unreadBytes() const { return m_unreadBytes.load(); }

private:
    void run();
    // Reads the client's opening request and answers it; false when it does not come in time or is not
    // an upgrade request.
    bool handshake(int fd);
    bool writeAll(int fd, const QByteArray& bytes);
    // One unmasked server frame.
    static QByteArray frame(unsigned char opcode, const QByteArray& payload);

    QList<QByteArray> m_greeting;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stopping { false };
    std::atomic<bool> m_upgraded { false };
    std::atomic<bool> m_sawEnd { false };
    std::atomic<qint64> m_unreadBytes { 0 };
    std::thread m_thread;
};

} // namespace sonvela::test
