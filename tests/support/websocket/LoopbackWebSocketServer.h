#pragma once

#include "support/websocket/LoopbackAction.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <thread>

class QEventLoop;
class QObject;
class QSemaphore;
class QWebSocket;

namespace sonvela::test {

// A WebSocket server on 127.0.0.1 (or a given address) in a thread of its own, so that it can stop reading
// like a slow peer. It accepts connections, numbers them from 0, sends scripted frames and tells whether a
// connection ended with the client's close frame; what the service makes of the messages is its Handler's.
// The thread is joined when the server goes, after its thread-local destructors (OpenSSL's per-thread state
// among them) have run: none of them can run while the program's exit handlers clean up after it.
class LoopbackWebSocketServer {
    class Worker;

public:
    // The service's side. Every call comes in the server thread.
    class Handler {
    public:
        virtual ~Handler() = default;
        // A client connected; the connection's other calls carry the same index.
        virtual void opened(QWebSocket* socket, int index) = 0;
        virtual void textReceived(QWebSocket* socket, int index, const QString& text) = 0;
        virtual void binaryReceived(QWebSocket* socket, int index, const QByteArray& data) = 0;
        // The connection ended; the client's close code and reason when it sent a close frame.
        virtual void closed(QWebSocket* socket, int index, std::optional<int> closeCode, const QString& closeReason)
            = 0;

    protected:
        // Sends a frame, or closes or drops the connection, from the server thread.
        void send(QWebSocket* socket, const LoopbackFrame& frame);

    private:
        friend class LoopbackWebSocketServer;
        Worker* m_worker = nullptr;
    };

    // PEM texts of the certificate and private key a TLS (wss) server presents.
    struct Tls {
        QByteArray certificate;
        QByteArray privateKey;
    };

    struct Options {
        // The thread's and the server's name.
        QString name;
        // Where it listens (another address than loopback only inside a network namespace the test made).
        QHostAddress address = QHostAddress(QHostAddress::LocalHost);
        std::optional<Tls> tls;
        // When set, listens with this instead of a WebSocket server: called in the server thread with a
        // parent for what it makes, returns the port or 0.
        std::function<quint16(QObject* parent)> listen;
        // Accepted connections get a small receive buffer and an Ethernet-sized segment instead of what
        // loopback grows to (megabytes on both ends), so that a client uploading into a stalled server
        // runs out of room after a few hundred kilobytes. Transfers stay fast enough for protocol tests.
        bool smallReceiveWindow = false;
        // The thread asks for a real-time priority (the lowest of SCHED_FIFO), so that a machine loaded with
        // ordinary processes runs it as soon as something reaches it: what it notes on arrival is then not
        // held back by the load. Where the system refuses, it runs as any other thread (realTime() tells).
        bool realTimePriority = false;
    };

    LoopbackWebSocketServer(Options options, std::unique_ptr<Handler> handler);
    ~LoopbackWebSocketServer();
    LoopbackWebSocketServer(const LoopbackWebSocketServer&) = delete;
    LoopbackWebSocketServer& operator=(const LoopbackWebSocketServer&) = delete;

    quint16 port() const { return m_port; }
    // The server thread's kernel id, and whether it got the real-time priority it was asked for.
    qint64 threadId() const { return m_threadId; }
    bool realTime() const { return m_realTime; }

    // Runs work in the server thread on the newest connection, if it is still there.
    void onNewest(std::function<void(QWebSocket* socket, int index)> work);

    // The slow reader: the server stops reading and writing until resumeReading(); returns once it has.
    void stallReading();
    // Lets the server go on; first runs on the newest connection before it reads anything more.
    void resumeReading(std::function<void(QWebSocket* socket, int index)> first = {});

    // The PEM text of a fixture file; empty if it cannot be read.
    static QByteArray fixture(const QString& relativePath);

private:
    struct Stall;

    // The server thread: listens, releases `listening` and runs its event loop until the server goes.
    void run(const Options& options, QSemaphore& listening);

    std::unique_ptr<Handler> m_handler;
    std::shared_ptr<Stall> m_stall;
    std::thread m_thread;
    // Both live in the server thread while it runs.
    QEventLoop* m_loop = nullptr;
    Worker* m_worker = nullptr;
    quint16 m_port = 0;
    qint64 m_threadId = 0;
    bool m_realTime = false;
};

} // namespace sonvela::test
