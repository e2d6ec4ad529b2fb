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
//
// Up to kMaximumLinks links may exist in one program side by side, each on its own line: link k (a free index
// taken when it is made, given back when it is destroyed) has the devices svlink<2k> here and svlink<2k+1>
// at its far end and the addresses 198.18.k.1 here and 198.18.k.2 there. Make links from one thread at a
// time (each one's far end is made by moving the calling thread into a new namespace and back); the indices
// are taken and given back safely from any thread.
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

    static constexpr int kMaximumLinks = 32;

    bool available() const { return m_relay != nullptr && m_relay->running(); }
    // What is missing here (not root, no /dev/net/tun, a namespace refused, every index taken, ...); empty
    // when available.
    QString unavailableReason() const { return m_unavailableReason; }
    double roundTripSeconds() const { return m_roundTripSeconds; }
    const DelayRelay* relay() const { return m_relay.get(); }
    DelayRelay* relay() { return m_relay.get(); }

    // The link's own addresses: the program's end, and the far end's where its servers listen (null when
    // every index was taken).
    QHostAddress clientAddress() const;
    QHostAddress serverAddress() const;
    // Makes the link dead both ways from startInSeconds from now for durationSeconds (see
    // DelayRelay::goDead()); safe from any thread while the link lives, nothing when it is unavailable.
    void goDead(double startInSeconds, double durationSeconds);

    // The certificate (signed by the fixtures' test CA) and key for a TLS server at the serverAddress() of
    // any link, and the CA a client must trust for it.
    static LoopbackWebSocketServer::Tls serverTls();
    static QList<QSslCertificate> testCA();

    // Runs work with the calling thread inside the far end's namespace: the sockets it makes and the
    // threads it starts are there (and stay there); the thread comes back before this returns.
    void inServerNetwork(const std::function<void()>& work);

private:
    QString m_unavailableReason;
    double m_roundTripSeconds = 0;
    int m_index = -1;
    int m_serverNamespace = -1;
    int m_clientDevice = -1;
    int m_serverDevice = -1;
    std::unique_ptr<DelayRelay> m_relay;
};

} // namespace sonvela::test
