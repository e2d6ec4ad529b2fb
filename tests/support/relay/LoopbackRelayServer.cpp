#include "support/relay/LoopbackRelayServer.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkRequest>
#include <QPointer>
#include <QSemaphore>
#include <QSet>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QThread>
#include <QWebSocket>
#include <QWebSocketServer>

#include <atomic>

namespace sonvela::test {

// MARK: Actions

RelayAction RelayAction::rawText(QString text)
{
    RelayAction action;
    action.kind = Kind::text;
    action.text = std::move(text);
    return action;
}

RelayAction RelayAction::json(const QJsonObject& object)
{
    return rawText(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

RelayAction RelayAction::ready()
{
    return json({ { "type", "ready" } });
}

RelayAction RelayAction::caption(const QString& sentenceID, const QString& text, bool isFinal,
    std::optional<QString> sourceText, std::optional<int> speakerID)
{
    QJsonObject object { { "type", "caption" }, { "sentence_id", sentenceID }, { "text", text },
        { "is_final", isFinal } };
    if (sourceText)
        object.insert("source_text", *sourceText);
    if (speakerID)
        object.insert("speaker_id", *speakerID);
    return json(object);
}

RelayAction RelayAction::progress(qint64 forwardedAudioMs)
{
    return json({ { "type", "relay_progress" }, { "forwarded_audio_ms", forwardedAudioMs } });
}

RelayAction RelayAction::stopped()
{
    return json({ { "type", "stopped" } });
}

RelayAction RelayAction::quotaExhausted()
{
    return json({ { "type", "quota_exhausted" } });
}

RelayAction RelayAction::error(const QString& code)
{
    return json({ { "type", "error" }, { "code", code } });
}

RelayAction RelayAction::errorWithoutCode()
{
    return json({ { "type", "error" } });
}

RelayAction RelayAction::binary(QByteArray data)
{
    RelayAction action;
    action.kind = Kind::binary;
    action.data = std::move(data);
    return action;
}

RelayAction RelayAction::ping()
{
    RelayAction action;
    action.kind = Kind::ping;
    return action;
}

RelayAction RelayAction::close(QWebSocketProtocol::CloseCode code)
{
    RelayAction action;
    action.kind = Kind::close;
    action.closeCode = code;
    return action;
}

RelayAction RelayAction::abort()
{
    RelayAction action;
    action.kind = Kind::abort;
    return action;
}

std::optional<QByteArray> RelayConnectionRecord::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

// MARK: Shared state

struct LoopbackRelayServer::Shared {
    mutable QMutex mutex;
    QList<RelayConnectionRecord> records;
    QList<RelayAction> startReply { RelayAction::ready() };
    QList<RelayAction> stopReply { RelayAction::stopped() };

    QList<RelayAction> onResume;
    QSemaphore stallEntered;
    QSemaphore stallRelease;
    std::atomic<bool> stalled { false };
};

// MARK: Worker (lives in the server thread)

class LoopbackRelayServer::Worker : public QObject {
public:
    explicit Worker(std::shared_ptr<Shared> shared)
        : m_shared(std::move(shared))
    {
    }

    quint16 listen(bool secure)
    {
        m_server = new QWebSocketServer(QStringLiteral("loopback-relay"),
            secure ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode, this);
        if (secure) {
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            QFile certificate(QStringLiteral(SONVELA_FIXTURES_DIR "/loopback-relay-tls/certificate.pem"));
            QFile key(QStringLiteral(SONVELA_FIXTURES_DIR "/loopback-relay-tls/key.pem"));
            if (!certificate.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
                return 0;
            configuration.setLocalCertificate(QSslCertificate(&certificate, QSsl::Pem));
            configuration.setPrivateKey(QSslKey(&key, QSsl::Rsa, QSsl::Pem));
            configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
            m_server->setSslConfiguration(configuration);
        }
        QObject::connect(m_server, &QWebSocketServer::newConnection, this, [this] { acceptConnections(); });
        if (!m_server->listen(QHostAddress::LocalHost, 0))
            return 0;
        return m_server->serverPort();
    }

    void shutDown()
    {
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

    void perform(const QList<RelayAction>& actions)
    {
        if (m_sockets.isEmpty() || !m_sockets.last())
            return;
        QWebSocket* socket = m_sockets.last();
        for (const RelayAction& action : actions)
            apply(socket, action);
    }

private:
    void acceptConnections()
    {
        while (m_server->hasPendingConnections()) {
            QWebSocket* socket = m_server->nextPendingConnection();
            socket->setParent(this);
            RelayConnectionRecord record;
            const QNetworkRequest request = socket->request();
            record.path = request.url().path();
            record.query = request.url().query();
            for (const QByteArray& name : request.rawHeaderList())
                record.headers.append({ name, request.rawHeader(name) });
            int index = 0;
            {
                QMutexLocker lock(&m_shared->mutex);
                m_shared->records.append(record);
                index = static_cast<int>(m_shared->records.size()) - 1;
            }
            m_sockets.append(socket);
            QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket, index](const QString& text) { receiveText(socket, index, text); });
            QObject::connect(socket, &QWebSocket::binaryMessageReceived, this,
                [this, index](const QByteArray& data) { receiveBinary(index, data); });
            QObject::connect(socket, &QWebSocket::disconnected, this, [this, socket, index] {
                QMutexLocker lock(&m_shared->mutex);
                RelayConnectionRecord& record = m_shared->records[index];
                record.disconnected = true;
                if (m_closeFrameReceived.contains(socket)) {
                    record.closeCode = static_cast<int>(socket->closeCode());
                    record.closeReason = socket->closeReason();
                }
            });
            // A close frame from the client makes the socket answer with its own and announce the close
            // before the connection ends; a close the relay starts itself is marked when it is sent.
            QObject::connect(socket, &QWebSocket::aboutToClose, this, [this, socket] {
                if (!m_closingByRelay.contains(socket))
                    m_closeFrameReceived.insert(socket);
            });
        }
    }

    void violation(RelayConnectionRecord& record, const QString& what) { record.violations.append(what); }

    void receiveText(QWebSocket* socket, int index, const QString& text)
    {
        QList<RelayAction> reply;
        {
            QMutexLocker lock(&m_shared->mutex);
            RelayConnectionRecord& record = m_shared->records[index];
            record.textMessages.append(text);
            if (record.stopReceived)
                violation(record, QStringLiteral("text after stop: ") + text);

            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
            const QJsonObject object = document.object();
            if (error.error != QJsonParseError::NoError || !document.isObject() || !object.value("type").isString()) {
                violation(record, QStringLiteral("not a typed JSON object: ") + text);
                return;
            }
            for (auto it = object.begin(); it != object.end(); ++it) {
                if (!it.value().isString())
                    violation(record, QStringLiteral("member is not a string: ") + it.key());
            }
            const QString type = object.value("type").toString();
            if (type == u"start") {
                if (record.start)
                    violation(record, QStringLiteral("second start"));
                if (!record.frameSizes.isEmpty())
                    violation(record, QStringLiteral("start after audio"));
                const QStringList expected { "model", "source_language", "target_language", "type" };
                QStringList keys = object.keys();
                keys.sort();
                if (keys != expected)
                    violation(record, QStringLiteral("start members: ") + keys.join(','));
                record.start = object;
                reply = m_shared->startReply;
            } else if (type == u"stop") {
                if (!record.start)
                    violation(record, QStringLiteral("stop before start"));
                if (record.stopReceived)
                    violation(record, QStringLiteral("second stop"));
                if (object.size() != 1)
                    violation(record, QStringLiteral("stop carries more than its type"));
                record.stopReceived = true;
                reply = m_shared->stopReply;
            } else {
                violation(record, QStringLiteral("unknown client message: ") + type);
            }
        }
        for (const RelayAction& action : reply)
            apply(socket, action);
    }

    void receiveBinary(int index, const QByteArray& data)
    {
        QMutexLocker lock(&m_shared->mutex);
        RelayConnectionRecord& record = m_shared->records[index];
        if (!record.start)
            violation(record, QStringLiteral("audio before start"));
        if (record.stopReceived)
            violation(record, QStringLiteral("audio after stop"));
        if (data.size() < 32 || data.size() > 64000 || data.size() % 32 != 0)
            violation(record, QStringLiteral("frame of %1 bytes").arg(data.size()));
        record.frameSizes.append(data.size());
        record.audio.append(data);
    }

    void apply(QWebSocket* socket, const RelayAction& action)
    {
        switch (action.kind) {
        case RelayAction::Kind::text:
            socket->sendTextMessage(action.text);
            break;
        case RelayAction::Kind::binary:
            socket->sendBinaryMessage(action.data);
            break;
        case RelayAction::Kind::ping:
            socket->ping(QByteArrayLiteral("heartbeat"));
            break;
        case RelayAction::Kind::close:
            m_closingByRelay.insert(socket);
            socket->close(action.closeCode, QString());
            break;
        case RelayAction::Kind::abort:
            m_closingByRelay.insert(socket);
            socket->abort();
            break;
        }
    }

    std::shared_ptr<Shared> m_shared;
    QWebSocketServer* m_server = nullptr;
    QList<QPointer<QWebSocket>> m_sockets;
    QSet<QWebSocket*> m_closeFrameReceived;
    QSet<QWebSocket*> m_closingByRelay;
};

// MARK: Server

LoopbackRelayServer::LoopbackRelayServer()
    : LoopbackRelayServer(Options {})
{
}

LoopbackRelayServer::LoopbackRelayServer(Options options)
    : m_shared(std::make_shared<Shared>())
    , m_secure(options.secure)
{
    m_thread = new QThread();
    m_thread->setObjectName(QStringLiteral("loopback-relay"));
    m_worker = new Worker(m_shared);
    m_worker->moveToThread(m_thread);
    m_thread->start();
    quint16 port = 0;
    QMetaObject::invokeMethod(m_worker, [this, &port] { port = m_worker->listen(m_secure); },
        Qt::BlockingQueuedConnection);
    m_port = port;
    Q_ASSERT(m_port != 0);
}

LoopbackRelayServer::~LoopbackRelayServer()
{
    resumeReading();
    QMetaObject::invokeMethod(m_worker, [this] {
        m_worker->shutDown();
        delete m_worker;
    }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

QUrl LoopbackRelayServer::serverURL() const
{
    QUrl url;
    url.setScheme(m_secure ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_port);
    return url;
}

void LoopbackRelayServer::setStartReply(QList<RelayAction> actions)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->startReply = std::move(actions);
}

void LoopbackRelayServer::setStopReply(QList<RelayAction> actions)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->stopReply = std::move(actions);
}

void LoopbackRelayServer::perform(QList<RelayAction> actions)
{
    Worker* worker = m_worker;
    QMetaObject::invokeMethod(m_worker, [worker, actions = std::move(actions)] { worker->perform(actions); },
        Qt::QueuedConnection);
}

void LoopbackRelayServer::stallReading()
{
    if (m_shared->stalled.exchange(true))
        return;
    std::shared_ptr<Shared> shared = m_shared;
    Worker* worker = m_worker;
    QMetaObject::invokeMethod(m_worker, [shared, worker] {
        shared->stallEntered.release();
        shared->stallRelease.acquire();
        QList<RelayAction> actions;
        {
            QMutexLocker lock(&shared->mutex);
            actions = std::move(shared->onResume);
            shared->onResume.clear();
        }
        worker->perform(actions);
    }, Qt::QueuedConnection);
    m_shared->stallEntered.acquire();
}

void LoopbackRelayServer::resumeReading(QList<RelayAction> firstActions)
{
    if (!m_shared->stalled.exchange(false))
        return;
    {
        QMutexLocker lock(&m_shared->mutex);
        m_shared->onResume = std::move(firstActions);
    }
    m_shared->stallRelease.release();
}

int LoopbackRelayServer::connectionCount() const
{
    QMutexLocker lock(&m_shared->mutex);
    return static_cast<int>(m_shared->records.size());
}

RelayConnectionRecord LoopbackRelayServer::connection(int index) const
{
    QMutexLocker lock(&m_shared->mutex);
    if (m_shared->records.isEmpty())
        return {};
    const qsizetype at = index < 0 ? m_shared->records.size() - 1 : index;
    if (at >= m_shared->records.size())
        return {};
    return m_shared->records[at];
}

bool LoopbackRelayServer::check(const std::function<bool(const RelayConnectionRecord&)>& predicate, int index) const
{
    QMutexLocker lock(&m_shared->mutex);
    if (m_shared->records.isEmpty())
        return false;
    const qsizetype at = index < 0 ? m_shared->records.size() - 1 : index;
    if (at >= m_shared->records.size())
        return false;
    return predicate(m_shared->records[at]);
}

} // namespace sonvela::test
