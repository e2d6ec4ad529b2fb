#pragma once

#include "support/network/DelayRelay.h"
#include "support/websocket/LoopbackWebSocketServer.h"

#include <QHostAddress>
#include <QList>
#include <QSslCertificate>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace sonvela::test {

// A link with a long round trip between the test program's own network (PrivateNetwork, entered before
// main) and a second namespace for the far end, made for the link alone: a TUN device in each, with
// point-to-point addresses of the benchmarking range (clientAddress() here, serverAddress() there), and a
// relay that holds every packet half the round trip each way. A server made inside inServerNetwork()
// listens at serverAddress(); the program's own sockets reach it through the relay only. Everything goes
// when the link is destroyed (make it before and destroy it after the sockets that use it).
class LongRoundTripLink {
public:
    // What the link loses of the packets the program sends.
    struct Loss {
        // One in every so many (0: none).
        int every = 0;
        // Each one with this probability, at places a generator seeded with `seed` picks (the same places
        // of the sequence for the same seed).
        double fraction = 0;
        uint32_t seed = 0;
    };

    // Builds the link, losing one in every `dropEvery` packets the program sends (0: none), or what `loss`
    // says; unavailableReason() tells why not when it cannot be made here.
    explicit LongRoundTripLink(double roundTripSeconds, int dropEvery = 0);
    LongRoundTripLink(double roundTripSeconds, Loss loss);
    ~LongRoundTripLink();
    LongRoundTripLink(const LongRoundTripLink&) = delete;
    LongRoundTripLink& operator=(const LongRoundTripLink&) = delete;

    bool available() const { return m_relay != nullptr && m_relay->running(); }
    // What is missing here (not root, no /dev/net/tun, a namespace refused, ...); empty when available.
    QString unavailableReason() const { return m_unavailableReason; }
    double roundTripSeconds() const { return m_roundTripSeconds; }
    const DelayRelay* relay() const { return m_relay.get(); }

    static QHostAddress clientAddress();
    static QHostAddress serverAddress();
    // The certificate (signed by the fixtures' test CA) and key for a TLS server at serverAddress(), and the
    // CA a client must trust for it.
    static LoopbackWebSocketServer::Tls serverTls();
    static QList<QSslCertificate> testCA();

    // Runs work with the calling thread inside the far end's namespace: the sockets it makes and the
    // threads it starts are there (and stay there); the thread comes back before this returns.
    void inServerNetwork(const std::function<void()>& work);

private:
    QString m_unavailableReason;
    double m_roundTripSeconds = 0;
    int m_serverNamespace = -1;
    int m_clientDevice = -1;
    int m_serverDevice = -1;
    std::unique_ptr<DelayRelay> m_relay;
};

} // namespace sonvela::test
