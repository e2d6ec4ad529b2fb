#include "support/tencent/LoopbackTencentServer.h"

#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkRequest>
#include <QPointer>
#include <QSet>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

#include <chrono>

namespace sonvela::test {

namespace {

double monotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QString fixture(const char* name)
{
    return QStringLiteral(SONVELA_FIXTURES_DIR "/loopback-tencent-tls/") + QLatin1String(name);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The service's check of a signed address: the app id in the path, the parameters sorted by key with
// the signature last, the expected constants, an unexpired time stamp and the HMAC-SHA1 signature over
// "<host><path>?<decoded query>" keyed with the registered secret key. Failures go to violations.
bool verifyAddress(const LoopbackTencentServer::Options& options, const QString& host,
    TencentConnectionRecord& record)
{
    QStringList problems;
    if (record.path != QStringLiteral("/asr/speech_translate/") + options.appID)
        problems << QStringLiteral("path ") + record.path;
    const QList<QByteArray> pairs = record.rawQuery.toUtf8().split('&');
    for (const QByteArray& pair : pairs) {
        const qsizetype equals = pair.indexOf('=');
        if (equals <= 0) {
            problems << QStringLiteral("malformed pair ") + QString::fromUtf8(pair);
            continue;
        }
        record.parameters.append({ QString::fromUtf8(pair.left(equals)),
            QString::fromUtf8(QByteArray::fromPercentEncoding(pair.mid(equals + 1))) });
    }
    if (record.parameters.isEmpty() || record.parameters.last().first != u"signature") {
        problems << QStringLiteral("signature is not the last parameter");
    } else {
        const QString signature = record.parameters.last().second;
        QByteArray signedText = host.toUtf8() + record.path.toUtf8() + '?';
        for (qsizetype i = 0; i + 1 < record.parameters.size(); ++i) {
            const auto& [key, value] = record.parameters[i];
            if (i > 0) {
                signedText += '&';
                if (record.parameters[i - 1].first >= key)
                    problems << QStringLiteral("not sorted at ") + key;
            }
            signedText += key.toUtf8() + '=' + value.toUtf8();
        }
        const QByteArray expected = QMessageAuthenticationCode::hash(signedText, options.secretKey.toUtf8(),
            QCryptographicHash::Sha1).toBase64();
        if (signature.toUtf8() != expected)
            problems << QStringLiteral("signature mismatch");
    }
    const std::optional<QString> timestamp = record.parameter(QStringLiteral("timestamp"));
    const std::optional<QString> expired = record.parameter(QStringLiteral("expired"));
    if (!timestamp || !expired || expired->toLongLong() != timestamp->toLongLong() + 3600
        || expired->toLongLong() <= QDateTime::currentSecsSinceEpoch())
        problems << QStringLiteral("time stamp or expiry");
    if (record.parameter(QStringLiteral("secretid")) != options.secretID)
        problems << QStringLiteral("unknown secret id");
    if (record.parameter(QStringLiteral("voice_format")) != u"1" || record.parameter(QStringLiteral("target")) != u"zh")
        problems << QStringLiteral("voice_format or target");
    for (const char* key : { "nonce", "source", "trans_model", "voice_id" }) {
        if (!record.parameter(QString::fromLatin1(key)))
            problems << QStringLiteral("missing ") + QLatin1String(key);
    }
    record.violations.append(problems);
    return problems.isEmpty();
}

} // namespace

// MARK: Actions

TencentAction TencentAction::rawText(QString text)
{
    TencentAction action;
    action.text = std::move(text);
    return action;
}

TencentAction TencentAction::json(const QJsonObject& object)
{
    return rawText(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

TencentAction TencentAction::success()
{
    return json({ { "code", 0 }, { "message", "success" }, { "voice_id", "loopback" } });
}

TencentAction TencentAction::result(const QString& sentenceID, qint64 startMs, qint64 endMs,
    const QString& sourceText, const QString& targetText, bool sentenceEnd, bool final)
{
    QJsonObject result { { "start_time", startMs }, { "end_time", endMs }, { "sentence_end", sentenceEnd } };
    if (!sourceText.isEmpty())
        result.insert("source_text", sourceText);
    if (!targetText.isEmpty())
        result.insert("target_text", targetText);
    QJsonObject message { { "code", 0 }, { "message", "success" }, { "sentence_id", sentenceID },
        { "result", result } };
    if (final)
        message.insert("final", 1);
    return json(message);
}

TencentAction TencentAction::error(qint64 code, const QString& message)
{
    return json({ { "code", code }, { "message", message } });
}

TencentAction TencentAction::last()
{
    return json({ { "code", 0 }, { "message", "success" }, { "final", 1 } });
}

TencentAction TencentAction::binary(QByteArray data)
{
    TencentAction action;
    action.kind = Kind::binary;
    action.data = std::move(data);
    return action;
}

TencentAction TencentAction::close(QWebSocketProtocol::CloseCode code)
{
    TencentAction action;
    action.kind = Kind::close;
    action.closeCode = code;
    return action;
}

TencentAction TencentAction::abort()
{
    TencentAction action;
    action.kind = Kind::abort;
    return action;
}

std::optional<QString> TencentConnectionRecord::parameter(const QString& key) const
{
    for (const auto& [name, value] : parameters) {
        if (name == key)
            return value;
    }
    return std::nullopt;
}

// MARK: Shared state

struct LoopbackTencentServer::Shared {
    mutable QMutex mutex;
    QList<TencentConnectionRecord> records;
    QList<TencentAction> openReply { TencentAction::success() };
    QList<TencentAction> endReply { TencentAction::last() };
};

// MARK: Worker (lives in the server thread)

class LoopbackTencentServer::Worker : public QObject {
public:
    Worker(std::shared_ptr<Shared> shared, LoopbackTencentServer::Options options)
        : m_shared(std::move(shared))
        , m_options(std::move(options))
    {
    }

    quint16 listen()
    {
        if (m_options.refuseUpgradeStatus) {
            m_refuser = new QTcpServer(this);
            QObject::connect(m_refuser, &QTcpServer::newConnection, this, [this] { refuseConnections(); });
            return m_refuser->listen(QHostAddress::LocalHost, 0) ? m_refuser->serverPort() : 0;
        }
        m_server = new QWebSocketServer(QStringLiteral("loopback-tencent"),
            m_options.secure ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode, this);
        if (m_options.secure) {
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.setLocalCertificate(QSslCertificate(readFile(fixture("server.pem")), QSsl::Pem));
            configuration.setPrivateKey(QSslKey(readFile(fixture("server-key.pem")), QSsl::Rsa, QSsl::Pem));
            configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
            m_server->setSslConfiguration(configuration);
        }
        QObject::connect(m_server, &QWebSocketServer::newConnection, this, [this] { acceptConnections(); });
        return m_server->listen(QHostAddress::LocalHost, 0) ? m_server->serverPort() : 0;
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
        delete m_refuser;
        m_refuser = nullptr;
    }

    void perform(const QList<TencentAction>& actions)
    {
        if (m_sockets.isEmpty() || !m_sockets.last())
            return;
        QWebSocket* socket = m_sockets.last();
        for (const TencentAction& action : actions)
            apply(socket, action);
    }

private:
    void refuseConnections()
    {
        while (m_refuser->hasPendingConnections()) {
            QTcpSocket* socket = m_refuser->nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                if (!socket->peek(65536).contains("\r\n\r\n"))
                    return;
                const QList<QByteArray> requestLine = socket->readLine().trimmed().split(' ');
                TencentConnectionRecord record;
                if (requestLine.size() == 3) {
                    const QUrl target(QString::fromUtf8(requestLine[1]));
                    record.path = target.path();
                    record.rawQuery = target.query(QUrl::FullyEncoded);
                }
                record.disconnected = true;
                {
                    QMutexLocker lock(&m_shared->mutex);
                    m_shared->records.append(record);
                }
                const int status = *m_options.refuseUpgradeStatus;
                socket->write("HTTP/1.1 " + QByteArray::number(status) + " Refused\r\nContent-Length: 0\r\n"
                    "Connection: close\r\n\r\n");
                socket->disconnectFromHost();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    void acceptConnections()
    {
        while (m_server->hasPendingConnections()) {
            QWebSocket* socket = m_server->nextPendingConnection();
            socket->setParent(this);
            TencentConnectionRecord record;
            const QUrl url = socket->requestUrl();
            record.path = url.path(QUrl::FullyEncoded);
            record.rawQuery = url.query(QUrl::FullyEncoded);
            record.signatureValid = verifyAddress(m_options, url.host(), record);
            int index = 0;
            QList<TencentAction> reply;
            {
                QMutexLocker lock(&m_shared->mutex);
                m_shared->records.append(record);
                index = static_cast<int>(m_shared->records.size()) - 1;
                reply = m_shared->openReply;
            }
            m_sockets.append(socket);
            QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket, index](const QString& text) { receiveText(socket, index, text); });
            QObject::connect(socket, &QWebSocket::binaryMessageReceived, this,
                [this, index](const QByteArray& data) { receiveBinary(index, data); });
            QObject::connect(socket, &QWebSocket::disconnected, this, [this, socket, index] {
                QMutexLocker lock(&m_shared->mutex);
                TencentConnectionRecord& record = m_shared->records[index];
                record.disconnected = true;
                if (m_closeFrameReceived.contains(socket))
                    record.closeCode = static_cast<int>(socket->closeCode());
            });
            QObject::connect(socket, &QWebSocket::aboutToClose, this, [this, socket] {
                if (!m_closingByServer.contains(socket))
                    m_closeFrameReceived.insert(socket);
            });
            if (!record.signatureValid)
                reply = { TencentAction::error(4002, QStringLiteral("签名校验失败")) };
            for (const TencentAction& action : reply)
                apply(socket, action);
        }
    }

    void receiveText(QWebSocket* socket, int index, const QString& text)
    {
        QList<TencentAction> reply;
        {
            QMutexLocker lock(&m_shared->mutex);
            TencentConnectionRecord& record = m_shared->records[index];
            record.textMessages.append(text);
            if (text != u"{\"type\":\"end\"}") {
                record.violations.append(QStringLiteral("unexpected text: ") + text);
                return;
            }
            if (record.endReceived)
                record.violations.append(QStringLiteral("second end"));
            record.endReceived = true;
            reply = m_shared->endReply;
        }
        for (const TencentAction& action : reply)
            apply(socket, action);
    }

    void receiveBinary(int index, const QByteArray& data)
    {
        const double arrival = monotonicSeconds();
        QMutexLocker lock(&m_shared->mutex);
        TencentConnectionRecord& record = m_shared->records[index];
        if (record.endReceived)
            record.violations.append(QStringLiteral("audio after end"));
        if (data.isEmpty() || data.size() > 6400 || data.size() % 2 != 0)
            record.violations.append(QStringLiteral("frame of %1 bytes").arg(data.size()));
        record.frameSizes.append(data.size());
        record.frameArrivals.append(arrival);
        record.audio.append(data);
    }

    void apply(QWebSocket* socket, const TencentAction& action)
    {
        switch (action.kind) {
        case TencentAction::Kind::text:
            socket->sendTextMessage(action.text);
            break;
        case TencentAction::Kind::binary:
            socket->sendBinaryMessage(action.data);
            break;
        case TencentAction::Kind::close:
            m_closingByServer.insert(socket);
            socket->close(action.closeCode, QString());
            break;
        case TencentAction::Kind::abort:
            m_closingByServer.insert(socket);
            socket->abort();
            break;
        }
    }

    std::shared_ptr<Shared> m_shared;
    LoopbackTencentServer::Options m_options;
    QWebSocketServer* m_server = nullptr;
    QTcpServer* m_refuser = nullptr;
    QList<QPointer<QWebSocket>> m_sockets;
    QSet<QWebSocket*> m_closeFrameReceived;
    QSet<QWebSocket*> m_closingByServer;
};

// MARK: Server

LoopbackTencentServer::LoopbackTencentServer()
    : LoopbackTencentServer(Options {})
{
}

LoopbackTencentServer::LoopbackTencentServer(Options options)
    : m_options(std::move(options))
    , m_shared(std::make_shared<Shared>())
{
    m_thread = new QThread();
    m_thread->setObjectName(QStringLiteral("loopback-tencent"));
    m_worker = new Worker(m_shared, m_options);
    m_worker->moveToThread(m_thread);
    m_thread->start();
    quint16 port = 0;
    QMetaObject::invokeMethod(m_worker, [this, &port] { port = m_worker->listen(); }, Qt::BlockingQueuedConnection);
    m_port = port;
    Q_ASSERT(m_port != 0);
}

LoopbackTencentServer::~LoopbackTencentServer()
{
    QMetaObject::invokeMethod(m_worker, [this] {
        m_worker->shutDown();
        delete m_worker;
    }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

QList<QSslCertificate> LoopbackTencentServer::testCA()
{
    return QSslCertificate::fromData(readFile(fixture("ca.pem")), QSsl::Pem);
}

void LoopbackTencentServer::setOpenReply(QList<TencentAction> actions)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->openReply = std::move(actions);
}

void LoopbackTencentServer::setEndReply(QList<TencentAction> actions)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->endReply = std::move(actions);
}

void LoopbackTencentServer::perform(QList<TencentAction> actions)
{
    Worker* worker = m_worker;
    QMetaObject::invokeMethod(m_worker, [worker, actions = std::move(actions)] { worker->perform(actions); },
        Qt::QueuedConnection);
}

int LoopbackTencentServer::connectionCount() const
{
    QMutexLocker lock(&m_shared->mutex);
    return static_cast<int>(m_shared->records.size());
}

TencentConnectionRecord LoopbackTencentServer::connection(int index) const
{
    QMutexLocker lock(&m_shared->mutex);
    const qsizetype at = index < 0 ? m_shared->records.size() - 1 : index;
    if (at < 0 || at >= m_shared->records.size())
        return {};
    return m_shared->records[at];
}

bool LoopbackTencentServer::check(const std::function<bool(const TencentConnectionRecord&)>& predicate,
    int index) const
{
    QMutexLocker lock(&m_shared->mutex);
    const qsizetype at = index < 0 ? m_shared->records.size() - 1 : index;
    if (at < 0 || at >= m_shared->records.size())
        return false;
    return predicate(m_shared->records[at]);
}

} // namespace sonvela::test
