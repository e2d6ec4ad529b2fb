#pragma once

#include <QtGlobal>

#include <atomic>
#include <thread>

namespace sonvela::test {

// A TCP relay on 127.0.0.1 in front of a loopback server (plain or TLS alike: it passes bytes through),
// standing for a link slower than what the client sends. It takes one connection and reads the client's
// bytes at most at the given rate, passing them on to the server at once; what the server sends goes back
// to the client without delay. Its receive buffer is small (set before it listens, so the connection
// inherits it), so a backlog cannot hide in the relay's kernel: it stays on the client's side. It works
// on bare sockets in a thread of its own.
class ThrottledTcpRelay {
public:
    ThrottledTcpRelay(quint16 serverPort, double clientBytesPerSecond);
    ~ThrottledTcpRelay();
    ThrottledTcpRelay(const ThrottledTcpRelay&) = delete;
    ThrottledTcpRelay& operator=(const ThrottledTcpRelay&) = delete;

    quint16 port() const { return m_port; }
    // The client's bytes read and passed on to the server so far.
    qint64 forwardedBytes() const { return m_forwarded.load(); }
    // Whether either side has ended the connection.
    bool ended() const { return m_ended.load(); }

private:
    void run();
    // Relays until a side ends or the relay stops.
    void relay(int client, int server);

    quint16 m_serverPort = 0;
    double m_bytesPerSecond = 0;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stopping { false };
    std::atomic<bool> m_ended { false };
    std::atomic<qint64> m_forwarded { 0 };
    std::thread m_thread;
};

} // namespace sonvela::test
