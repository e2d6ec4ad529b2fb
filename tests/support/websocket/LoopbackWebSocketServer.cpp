/*
 * Runs a QWebSocketServer, or a listener the options supply, with an event loop in a std::thread,
 * and the constructor blocks until that thread has listened and published its port. The Worker
 * owns the server and the accepted sockets and numbers each connection by its position in a list
 * that only grows. It reports opens, messages and ends to the Handler from the server thread.
 * Calls from the test thread reach the worker as queued invocations on its loop. A stall blocks
 * that loop inside one queued call, held by two semaphores, until resumeReading lets it go on.
 */
#include "support/websocket/LoopbackWebSocketServer.h"

#include "support/websocket/LoopbackSocketOptions.h"

#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QSemaphore>
#include <QSet>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QThread>
#include <QWebSocket>
#include <QWebSocketServer>

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <utility>

namespace sonvela::test {

// Shared with the queued stall call, which keeps its own reference. entered tells the test thread
// the loop is blocked, release lets the loop go on, and stalled makes a repeated stall or resume
// do nothing.
struct LoopbackWebSocketServer::Stall {
    QSemaphore entered;
    QSemaphore release;
    std::atomic<bool> stalled { false };
    // Set before release, read after it.
    std::function<void(QWebSocket*, int)> first;
};

// Lives in the server thread.
class LoopbackWebSocketServer::Worker : public QObject {
public:
    explicit Worker(Handler* handler)
        : m_handler(handler)
    {
    }

    // Returns the port or 0. With options.listen set, no WebSocket server is made, m_server stays
    // null and nothing is accepted here.
    quint16 listen(const Options& options)
    {
        if (options.listen)
            return options.listen(this);
        m_server = new QWebSocketServer(options.name,
            options.tls ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode, this);
        if (options.tls) {
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.setLocalCertificate(QSslCertificate(options.tls->certificate, QSsl::Pem));
            configuration.setPrivateKey(QSslKey(options.tls->privateKey, QSsl::Rsa, QSsl::Pem));
            configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
            m_server->setSslConfiguration(configuration);
        }
        QObject::connect(m_server, &QWebSocketServer::newConnection, this, [this] { acceptConnections(); });
        // Port 0 lets the kernel pick a free port, which serverPort() reads back.
        if (!m_server->listen(options.address, 0))
            return 0;
        // The window is narrowed on the listening descriptor, and a failure there counts as a
        // failed listen.
        if (options.smallReceiveWindow && !narrowReceiveWindow(m_server->socketDescriptor()))
            return 0;
        return m_server->serverPort();
    }

    void shutDown()
    {
        // Entries are QPointers, so a socket already destroyed reads as null and is skipped.
        // Disconnecting first keeps abort() from reaching the Handler's closed() during shutdown.
        for (QWebSocket* socket : std::as_const(m_sockets)) {
            if (socket) {
                socket->disconnect(this);
                socket->abort();
                delete socket;
            }
        }
        m_sockets.clear();
        delete m_server;
        m_server = nullptr;
    }

    void onNewest(const std::function<void(QWebSocket*, int)>& work)
    {
        // Does nothing without work, before the first connection, or when the newest socket is
        // gone. The index passed matches the one acceptConnections gave, because the list never
        // shrinks before shutDown.
        if (!work || m_sockets.isEmpty() || !m_sockets.last())
            return;
        work(m_sockets.last(), static_cast<int>(m_sockets.size()) - 1);
    }

    void send(QWebSocket* socket, const LoopbackFrame& frame)
    {
        // The socket's frame size is saved and restored, so a frameBytes of 1000 fragments just
        // this message: a 2500-byte message goes out as frames of 1000, 1000 and 500 bytes.
        const quint64 frameBytes = socket->outgoingFrameSize();
        if (frame.frameBytes > 0)
            socket->setOutgoingFrameSize(static_cast<quint64>(frame.frameBytes));
        sendFrame(socket, frame);
        socket->setOutgoingFrameSize(frameBytes);
    }

private:
    void sendFrame(QWebSocket* socket, const LoopbackFrame& frame)
    {
        switch (frame.kind) {
        case LoopbackFrame::Kind::text:
            socket->sendTextMessage(frame.text);
            break;
        case LoopbackFrame::Kind::binary:
            socket->sendBinaryMessage(frame.data);
            break;
        case LoopbackFrame::Kind::ping:
            socket->ping(QByteArrayLiteral("heartbeat"));
            break;
        case LoopbackFrame::Kind::close:
            // Marked before close(), so the aboutToClose it emits is not taken for a close frame
            // from the client.
            m_closingByServer.insert(socket);
            socket->close(frame.closeCode, QString());
            break;
        case LoopbackFrame::Kind::abort:
            m_closingByServer.insert(socket);
            socket->abort();
            break;
        }
    }

    void acceptConnections()
    {
        while (m_server->hasPendingConnections()) {
            // Drains every pending connection. Each socket is reparented to the worker, and its
            // index is its position in m_sockets.
            QWebSocket* socket = m_server->nextPendingConnection();
            socket->setParent(this);
            const int index = static_cast<int>(m_sockets.size());
            m_sockets.append(socket);
            QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket, index](const QString& text) { m_handler->textReceived(socket, index, text); });
            QObject::connect(socket, &QWebSocket::binaryMessageReceived, this,
                [this, socket, index](const QByteArray& data) { m_handler->binaryReceived(socket, index, data); });
            QObject::connect(socket, &QWebSocket::disconnected, this, [this, socket, index] {
                // A code and reason are reported only when the client's close frame was seen; a
                // close the server started, or a dropped connection, gives none.
                std::optional<int> closeCode;
                QString closeReason;
                if (m_closeFrameReceived.contains(socket)) {
                    closeCode = static_cast<int>(socket->closeCode());
                    closeReason = socket->closeReason();
                }
                m_handler->closed(socket, index, closeCode, closeReason);
            });
            // A close frame from the client makes the socket answer with its own and announce the close
            // before the connection ends; a close the server starts itself is marked when it is sent.
            QObject::connect(socket, &QWebSocket::aboutToClose, this, [this, socket] {
                if (!m_closingByServer.contains(socket))
                    m_closeFrameReceived.insert(socket);
            });
            m_handler->opened(socket, index);
        }
    }

    Handler* m_handler = nullptr;
    QWebSocketServer* m_server = nullptr;
    QList<QPointer<QWebSocket>> m_sockets;
    QSet<QWebSocket*> m_closeFrameReceived;
    QSet<QWebSocket*> m_closingByServer;
};

void LoopbackWebSocketServer::Handler::send(QWebSocket* socket, const LoopbackFrame& frame)
{
    m_worker->send(socket, frame);
}

LoopbackWebSocketServer::LoopbackWebSocketServer(Options options, std::unique_ptr<Handler> handler)
    : m_handler(std::move(handler))
    , m_stall(std::make_shared<Stall>())
{
    // The thread gets options and the semaphore by reference. Both stay valid because the
    // constructor waits on listening, and the semaphore also makes m_port, written in the server
    // thread, visible here.
    QSemaphore listening;
    m_thread = std::thread([this, &options, &listening] { run(options, listening); });
    listening.acquire();
    Q_ASSERT(m_port != 0);
}

// A std::thread rather than a QThread: QThread::wait() returns before the thread's thread-local destructors
// have run, joining only after them.
void LoopbackWebSocketServer::run(const Options& options, QSemaphore& listening)
{
    ::prctl(PR_SET_NAME, options.name.toUtf8().left(15).constData());
    // Recorded for threadId(). The name set above is cut to 15 bytes because the kernel keeps no
    // more.
    m_threadId = ::gettid();
    // m_realTime is true only when the system accepted SCHED_FIFO at its lowest priority.
    if (options.realTimePriority) {
        const sched_param priority { .sched_priority = sched_get_priority_min(SCHED_FIFO) };
        m_realTime = ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &priority) == 0;
    }
    QThread::currentThread()->setObjectName(options.name);
    // Made first, it gives the thread the event dispatcher the sockets below register with.
    QEventLoop loop;
    Worker worker(m_handler.get());
    m_loop = &loop;
    m_worker = &worker;
    m_handler->m_worker = &worker;
    m_port = worker.listen(options);
    // The constructor's options and semaphore go once it has been released.
    listening.release();
    loop.exec();
    // After the loop quits, the sockets and server are torn down in the thread that owns them,
    // before the worker and loop go out of scope.
    worker.shutDown();
}

LoopbackWebSocketServer::~LoopbackWebSocketServer()
{
    // A stalled loop could not take the quit below, so it is released first.
    resumeReading();
    QEventLoop* loop = m_loop;
    // The quit is queued and runs in the server thread; the join then also waits for that thread's
    // thread-local destructors.
    QMetaObject::invokeMethod(m_worker, [loop] { loop->quit(); }, Qt::QueuedConnection);
    m_thread.join();
}

void LoopbackWebSocketServer::onNewest(std::function<void(QWebSocket*, int)> work)
{
    Worker* worker = m_worker;
    QMetaObject::invokeMethod(m_worker, [worker, work = std::move(work)] { worker->onNewest(work); },
        Qt::QueuedConnection);
}

void LoopbackWebSocketServer::stallReading()
{
    if (m_stall->stalled.exchange(true))
        return;
    std::shared_ptr<Stall> stall = m_stall;
    Worker* worker = m_worker;
    // The queued call blocks the server's event loop itself, so no socket is read or written until
    // release. It then runs first on the newest connection before the loop goes on.
    QMetaObject::invokeMethod(m_worker, [stall, worker] {
        stall->entered.release();
        stall->release.acquire();
        worker->onNewest(std::exchange(stall->first, {}));
    }, Qt::QueuedConnection);
    // Returns only once the server thread has entered the blocking call.
    m_stall->entered.acquire();
}

void LoopbackWebSocketServer::resumeReading(std::function<void(QWebSocket*, int)> first)
{
    if (!m_stall->stalled.exchange(false))
        return;
    // first is stored before release is signalled, so the server thread reads it only after this
    // write.
    m_stall->first = std::move(first);
    m_stall->release.release();
}

QByteArray LoopbackWebSocketServer::fixture(const QString& relativePath)
{
    QFile file(QStringLiteral(SONVELA_FIXTURES_DIR "/") + relativePath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace sonvela::test
