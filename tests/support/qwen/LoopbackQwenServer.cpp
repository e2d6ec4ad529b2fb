#include "support/qwen/LoopbackQwenServer.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkRequest>
#include <QPointer>
#include <QSemaphore>
#include <QSet>
#include <QSslConfiguration>
#include <QSslKey>
#include <QThread>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <atomic>

namespace sonvela::test {

namespace {

QByteArray fixture(const char* name)
{
    QFile file(QStringLiteral(SONVELA_FIXTURES_DIR "/loopback-relay-tls/") + QLatin1StringView(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace

// MARK: Actions

QwenAction QwenAction::rawText(QString text)
{
    QwenAction action;
    action.kind = Kind::text;
    action.text = std::move(text);
    return action;
}

QwenAction QwenAction::json(const QJsonObject& object)
{
    return rawText(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

QwenAction QwenAction::binary(QByteArray data)
{
    QwenAction action;
    action.kind = Kind::binary;
    action.data = std::move(data);
    return action;
}

QwenAction QwenAction::sessionCreated()
{
    return json({ { "type", "session.created" }, { "session", QJsonObject { { "id", "sess_loopback" } } } });
}

QwenAction QwenAction::echoSession()
{
    QwenAction action;
    action.kind = Kind::echoSession;
    return action;
}

QwenAction QwenAction::sessionFinished()
{
    return json({ { "type", "session.finished" } });
}

QwenAction QwenAction::error(const QString& code)
{
    return json({ { "type", "error" }, { "error", QJsonObject { { "code", code }, { "message", "loopback failure" } } } });
}

QwenAction QwenAction::close(QWebSocketProtocol::CloseCode code)
{
    QwenAction action;
    action.kind = Kind::close;
    action.closeCode = code;
    return action;
}

QwenAction QwenAction::abort()
{
    QwenAction action;
    action.kind = Kind::abort;
    return action;
}

std::optional<QByteArray> QwenConnectionRecord::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

// MARK: Shared state

struct LoopbackQwenServer::Shared {
    mutable QMutex mutex;
    QList<QwenConnectionRecord> records;
    QList<QwenAction> openReply { QwenAction::sessionCreated() };
    QList<QwenAction> sessionUpdateReply { QwenAction::echoSession() };
    QList<QwenAction> appendReply;
    QList<QwenAction> finishReply { QwenAction::sessionFinished() };

    QSemaphore stallEntered;
    QSemaphore stallRelease;
    std::atomic<bool> stalled { false };
};

// MARK: Worker (lives in the server thread)

class LoopbackQwenServer::Worker : public QObject {
public:
    explicit Worker(std::shared_ptr<Shared> shared)
        : m_shared(std::move(shared))
    {
    }

    quint16 listen()
    {
        m_server = new QWebSocketServer(QStringLiteral("loopback-qwen"), QWebSocketServer::SecureMode, this);
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(LoopbackQwenServer::certificate());
        configuration.setPrivateKey(QSslKey(fixture("key.pem"), QSsl::Rsa, QSsl::Pem));
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_server->setSslConfiguration(configuration);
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

    void perform(const QList<QwenAction>& actions)
    {
        if (m_sockets.isEmpty() || !m_sockets.last())
            return;
        QWebSocket* socket = m_sockets.last();
        const int index = static_cast<int>(m_sockets.size()) - 1;
        for (const QwenAction& action : actions)
            apply(socket, index, action);
    }

private:
    void acceptConnections()
    {
        while (m_server->hasPendingConnections()) {
            QWebSocket* socket = m_server->nextPendingConnection();
            socket->setParent(this);
            QwenConnectionRecord record;
            const QNetworkRequest request = socket->request();
            record.path = request.url().path();
            record.query = request.url().query();
            for (const QByteArray& name : request.rawHeaderList())
                record.headers.append({ name, request.rawHeader(name) });
            QList<QwenAction> reply;
            int index = 0;
            {
                QMutexLocker lock(&m_shared->mutex);
                m_shared->records.append(record);
                index = static_cast<int>(m_shared->records.size()) - 1;
                reply = m_shared->openReply;
            }
            m_sockets.append(socket);
            QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket, index](const QString& text) { receiveText(socket, index, text); });
            QObject::connect(socket, &QWebSocket::binaryMessageReceived, this, [this, index](const QByteArray&) {
                QMutexLocker lock(&m_shared->mutex);
                m_shared->records[index].violations.append(QStringLiteral("binary message"));
            });
            QObject::connect(socket, &QWebSocket::disconnected, this, [this, socket, index] {
                QMutexLocker lock(&m_shared->mutex);
                QwenConnectionRecord& record = m_shared->records[index];
                record.disconnected = true;
                if (m_closeFrameReceived.contains(socket))
                    record.closeCode = static_cast<int>(socket->closeCode());
            });
            // A close frame from the client makes the socket announce the close before the connection
            // ends; a close the service starts itself is marked when it is sent.
            QObject::connect(socket, &QWebSocket::aboutToClose, this, [this, socket] {
                if (!m_closingByService.contains(socket))
                    m_closeFrameReceived.insert(socket);
            });
            for (const QwenAction& action : reply)
                apply(socket, index, action);
        }
    }

    static void violation(QwenConnectionRecord& record, const QString& what) { record.violations.append(what); }

    void receiveText(QWebSocket* socket, int index, const QString& text)
    {
        QList<QwenAction> reply;
        {
            QMutexLocker lock(&m_shared->mutex);
            QwenConnectionRecord& record = m_shared->records[index];
            record.textMessages.append(text);
            if (record.finishCount > 0)
                violation(record, QStringLiteral("message after session.finish: ") + text.left(80));

            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
            const QJsonObject object = document.object();
            if (error.error != QJsonParseError::NoError || !document.isObject() || !object.value("type").isString()) {
                violation(record, QStringLiteral("not a typed JSON object: ") + text.left(80));
                return;
            }
            const QString type = object.value("type").toString();
            if (type == u"session.update") {
                if (!object.value("session").isObject() || object.size() != 2)
                    violation(record, QStringLiteral("session.update members"));
                if (!record.chunkSizes.isEmpty())
                    violation(record, QStringLiteral("session.update after audio"));
                record.sessionUpdates.append(object);
                reply = m_shared->sessionUpdateReply;
            } else if (type == u"input_audio_buffer.append") {
                if (record.sessionUpdates.isEmpty())
                    violation(record, QStringLiteral("audio before session.update"));
                const QByteArray::FromBase64Result audio = QByteArray::fromBase64Encoding(
                    object.value("audio").toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
                if (object.size() != 2 || !object.value("audio").isString() || !audio || audio.decoded.isEmpty()
                    || audio.decoded.size() % 2 != 0
                    || audio.decoded.toBase64() != object.value("audio").toString().toLatin1()) {
                    violation(record, QStringLiteral("append is not base64 PCM16"));
                } else {
                    record.chunkSizes.append(audio.decoded.size());
                    record.audio.append(audio.decoded);
                }
                reply = m_shared->appendReply;
            } else if (type == u"session.finish") {
                if (object.size() != 1)
                    violation(record, QStringLiteral("session.finish carries more than its type"));
                ++record.finishCount;
                reply = m_shared->finishReply;
            } else {
                violation(record, QStringLiteral("unknown client message: ") + type);
            }
        }
        for (const QwenAction& action : reply)
            apply(socket, index, action);
    }

    // The session the service applies: the client's settings, the model, and for the 3.8 tier the
    // input format it decodes.
    QJsonObject appliedSession(int index)
    {
        QMutexLocker lock(&m_shared->mutex);
        const QwenConnectionRecord& record = m_shared->records[index];
        QJsonObject session = record.sessionUpdates.isEmpty() ? QJsonObject()
                                                              : record.sessionUpdates.last().value("session").toObject();
        session.insert("model", QUrlQuery(record.query).queryItemValue(QStringLiteral("model")));
        if (session.contains("audio")) {
            QJsonObject audio = session.value("audio").toObject();
            QJsonObject input = audio.value("input").toObject();
            input.insert("format", QJsonObject { { "type", "pcm" }, { "sample_rate", 16000 } });
            audio.insert("input", input);
            session.insert("audio", audio);
        }
        return session;
    }

    void apply(QWebSocket* socket, int index, const QwenAction& action)
    {
        switch (action.kind) {
        case QwenAction::Kind::text:
            socket->sendTextMessage(action.text);
            break;
        case QwenAction::Kind::binary:
            socket->sendBinaryMessage(action.data);
            break;
        case QwenAction::Kind::echoSession: {
            const QJsonObject updated { { "type", "session.updated" }, { "session", appliedSession(index) } };
            socket->sendTextMessage(QString::fromUtf8(QJsonDocument(updated).toJson(QJsonDocument::Compact)));
            break;
        }
        case QwenAction::Kind::close:
            m_closingByService.insert(socket);
            socket->close(action.closeCode, QString());
            break;
        case QwenAction::Kind::abort:
            m_closingByService.insert(socket);
            socket->abort();
            break;
        }
    }

    std::shared_ptr<Shared> m_shared;
    QWebSocketServer* m_server = nullptr;
    QList<QPointer<QWebSocket>> m_sockets;
    QSet<QWebSocket*> m_closeFrameReceived;
    QSet<QWebSocket*> m_closingByService;
};

// MARK: Server

LoopbackQwenServer::LoopbackQwenServer()
    : m_shared(std::make_shared<Shared>())
{
    m_thread = new QThread();
    m_thread->setObjectName(QStringLiteral("loopback-qwen"));
    m_worker = new Worker(m_shared);
    m_worker->moveToThread(m_thread);
    m_thread->start();
    quint16 port = 0;
    QMetaObject::invokeMethod(m_worker, [this, &port] { port = m_worker->listen(); }, Qt::BlockingQueuedConnection);
    m_port = port;
    Q_ASSERT(m_port != 0);
}

LoopbackQwenServer::~LoopbackQwenServer()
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

QwenHosts LoopbackQwenServer::hosts() const
{
    QwenHosts hosts;
    hosts.mainland = QStringLiteral("127.0.0.1");
    hosts.international = QStringLiteral("127.0.0.1");
    hosts.port = m_port;
    return hosts;
}

QSslCertificate LoopbackQwenServer::certificate()
{
    return QSslCertificate(fixture("certificate.pem"), QSsl::Pem);
}

void LoopbackQwenServer::setOpenReply(QList<QwenAction> actions)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->openReply = std::move(actions);
}

void LoopbackQwenServer::setSessionUpdateReply(QList<QwenAction> actions)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->sessionUpdateReply = std::move(actions);
}

void LoopbackQwenServer::setAppendReply(QList<QwenAction> actions)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->appendReply = std::move(actions);
}

void LoopbackQwenServer::setFinishReply(QList<QwenAction> actions)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->finishReply = std::move(actions);
}

void LoopbackQwenServer::perform(QList<QwenAction> actions)
{
    Worker* worker = m_worker;
    QMetaObject::invokeMethod(m_worker, [worker, actions = std::move(actions)] { worker->perform(actions); },
        Qt::QueuedConnection);
}

void LoopbackQwenServer::stallReading()
{
    if (m_shared->stalled.exchange(true))
        return;
    std::shared_ptr<Shared> shared = m_shared;
    QMetaObject::invokeMethod(m_worker, [shared] {
        shared->stallEntered.release();
        shared->stallRelease.acquire();
    }, Qt::QueuedConnection);
    m_shared->stallEntered.acquire();
}

void LoopbackQwenServer::resumeReading()
{
    if (!m_shared->stalled.exchange(false))
        return;
    m_shared->stallRelease.release();
}

int LoopbackQwenServer::connectionCount() const
{
    QMutexLocker lock(&m_shared->mutex);
    return static_cast<int>(m_shared->records.size());
}

QwenConnectionRecord LoopbackQwenServer::connection(int index) const
{
    QMutexLocker lock(&m_shared->mutex);
    const qsizetype at = index < 0 ? m_shared->records.size() - 1 : index;
    if (at < 0 || at >= m_shared->records.size())
        return {};
    return m_shared->records[at];
}

bool LoopbackQwenServer::check(const std::function<bool(const QwenConnectionRecord&)>& predicate, int index) const
{
    QMutexLocker lock(&m_shared->mutex);
    const qsizetype at = index < 0 ? m_shared->records.size() - 1 : index;
    if (at < 0 || at >= m_shared->records.size())
        return false;
    return predicate(m_shared->records[at]);
}

} // namespace sonvela::test
