#pragma once

#include <QtGlobal>

#include <atomic>
#include <thread>

namespace sonvela::test {

// A SOCKS5 proxy on 127.0.0.1 in a thread of its own: no authentication, CONNECT only (to an IPv4 or IPv6
// address or a name that is an address; nothing is looked up), answered with the endpoint of its own
// connection to the target, as a proxy does, and then relayed both ways until either side ends. What the
// proxy has not yet passed on waits in it (at most one read of 64 KB a side); a side that takes nothing
// for 5 s ends the pair. Every step of a handshake has a deadline.
class LoopbackSocksProxy {
public:
    LoopbackSocksProxy();
    ~LoopbackSocksProxy();
    LoopbackSocksProxy(const LoopbackSocksProxy&) = delete;
    LoopbackSocksProxy& operator=(const LoopbackSocksProxy&) = delete;

    quint16 port() const { return m_port; }
    // The connections the proxy has made to targets so far; one is counted before its client is told that
    // it stands.
    int connectionsMade() const { return m_connectionsMade.load(); }

private:
    struct Pair;
    void run();
    // Reads the client's greeting and request and connects to the target; the target's descriptor, or -1
    // (the client has been answered with a failure, or has gone).
    int handshake(int client);

    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stopping { false };
    std::atomic<int> m_connectionsMade { 0 };
    std::thread m_thread;
};

} // namespace sonvela::test
