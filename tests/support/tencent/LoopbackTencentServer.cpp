#include "support/tencent/LoopbackTencentServer.h"

#include "support/websocket/LoopbackRecords.h"
#include "support/websocket/LoopbackWebSocketServer.h"

#include <QDateTime>
#include <QHostAddress>
#include <QMessageAuthenticationCode>
#include <QMutexLocker>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QWebSocket>

#include <algorithm>
#include <chrono>
#include <limits>

namespace sonvela::test {

namespace {

double monotonicSeconds()
{
    // Steady clock, so only differences between two values mean anything, and they are not moved
    // by wall-clock changes.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QByteArray fixture(const char* name)
{
    return LoopbackWebSocketServer::fixture(QStringLiteral("loopback-tencent-tls/") + QLatin1String(name));
}

// The service's check of a signed address: the app id in the path, the parameters sorted by key with
// the signature last, the expected constants, an unexpired time stamp and the HMAC-SHA1 signature over
// "<host><path>?<decoded query>" keyed with the registered secret key. Failures go to violations.
bool verifyAddress(const LoopbackTencentServer::Options& options, const QString& host,
    TencentConnectionRecord& record)
{
    QStringList problems;
    // The path is compared in its fully encoded form and must end in exactly the configured app
    // id.
    if (record.path != QStringLiteral("/asr/speech_translate/") + options.appID)
        problems << QStringLiteral("path ") + record.path;
    // An empty query splits into one empty pair, which is reported as malformed and then also
    // fails the signature check.
    const QList<QByteArray> pairs = record.rawQuery.toUtf8().split('&');
    for (const QByteArray& pair : pairs) {
        const qsizetype equals = pair.indexOf('=');
        // A pair with no '=' or with an empty key such as "=x" is rejected and left out of
        // parameters.
        if (equals <= 0) {
            problems << QStringLiteral("malformed pair ") + QString::fromUtf8(pair);
            continue;
        }
        // Only the value is percent-decoded; the key is kept as it arrived, and pairs are appended
        // even when other checks fail.
        record.parameters.append({ QString::fromUtf8(pair.left(equals)),
            QString::fromUtf8(QByteArray::fromPercentEncoding(pair.mid(equals + 1))) });
    }
    if (record.parameters.isEmpty() || record.parameters.last().first != u"signature") {
        problems << QStringLiteral("signature is not the last parameter");
    } else {
        const QString signature = record.parameters.last().second;
        QByteArray signedText = host.toUtf8() + record.path.toUtf8() + '?';
        // The bound stops before the last pair, which is the signature itself.
        for (qsizetype i = 0; i + 1 < record.parameters.size(); ++i) {
            const auto& [key, value] = record.parameters[i];
            if (i > 0) {
                signedText += '&';
                // Keys must strictly increase, so a repeated key is reported as unsorted too.
                if (record.parameters[i - 1].first >= key)
                    problems << QStringLiteral("not sorted at ") + key;
            }
            signedText += key.toUtf8() + '=' + value.toUtf8();
        }
        // The expected signature is the Base64 text of the HMAC-SHA1 digest, compared with the
        // decoded signature value.
        const QByteArray expected = QMessageAuthenticationCode::hash(signedText, options.secretKey.toUtf8(),
            QCryptographicHash::Sha1).toBase64();
        if (signature.toUtf8() != expected)
            problems << QStringLiteral("signature mismatch");
    }
    const std::optional<QString> timestamp = record.parameter(QStringLiteral("timestamp"));
    const std::optional<QString> expired = record.parameter(QStringLiteral("expired"));
    // The expiry must be exactly one hour after the time stamp and still in the future: timestamp
    // 1000 needs expired 4600. Non-numeric text converts to 0, so it fails the 3600 gap.
    if (!timestamp || !expired || expired->toLongLong() != timestamp->toLongLong() + 3600
        || expired->toLongLong() <= QDateTime::currentSecsSinceEpoch())
        problems << QStringLiteral("time stamp or expiry");
    // An absent parameter is nullopt, which never equals a string, so a missing secretid is
    // reported here as well.
    if (record.parameter(QStringLiteral("secretid")) != options.secretID)
        problems << QStringLiteral("unknown secret id");
    if (record.parameter(QStringLiteral("voice_format")) != u"1" || record.parameter(QStringLiteral("target")) != u"zh")
        problems << QStringLiteral("voice_format or target");
    // These four only need to be present; their values are not checked.
    for (const char* key : { "nonce", "source", "trans_model", "voice_id" }) {
        if (!record.parameter(QString::fromLatin1(key)))
            problems << QStringLiteral("missing ") + QLatin1String(key);
    }
    record.violations.append(problems);
    return problems.isEmpty();
}

} // namespace

// MARK: Actions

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
    // A non-final result omits the key rather than sending 0.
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

std::optional<QString> TencentConnectionRecord::parameter(const QString& key) const
{
    // With duplicate keys, the first one in arrival order wins.
    for (const auto& [name, value] : parameters) {
        if (name == key)
            return value;
    }
    return std::nullopt;
}

// A sliding window: each frame in turn ends the window, and frames are dropped from the front
// until all remaining ones arrived less than one second before it. Frames of 6400 bytes at 0.0,
// 0.5, 0.99 and 1.0 s give at most 19200 bytes, or 0.6 s. Returns 0 with no frames.
double TencentConnectionRecord::mostAudioWithinOneSecond() const
{
    double most = 0;
    qsizetype bytes = 0;
    qsizetype first = 0;
    for (qsizetype last = 0; last < frameArrivals.size(); ++last) {
        bytes += frameSizes[last];
        // Always stops by first == last, where the difference is zero.
        while (frameArrivals[last] - frameArrivals[first] >= 1.0)
            bytes -= frameSizes[first++];
        // 16 kHz mono PCM16: 32,000 bytes a second.
        most = std::max(most, static_cast<double>(bytes) / 32000.0);
    }
    return most;
}

// Two pointers: for each first frame, last is pushed forward until the run carries more than the
// limit. With a 0.4 s limit (12800 bytes) and 6400-byte frames at 0, 0.3 and 0.6 s, first 0
// reaches last 2 and spare is 0.6 − 1 = −0.4. First 1 cannot exceed the limit, so the loop ends.
double TencentConnectionRecord::spareBeyondOneSecond(double limitSeconds) const
{
    // Truncated to whole bytes.
    const auto limitBytes = static_cast<qsizetype>(limitSeconds * 32000.0);
    double spare = std::numeric_limits<double>::infinity();
    qsizetype bytes = 0;
    qsizetype last = -1;
    // For each first frame, the fewest frames from it on that carry more than the limit.
    for (qsizetype first = 0; first < frameArrivals.size(); ++first) {
        while (bytes <= limitBytes && last + 1 < frameArrivals.size())
            bytes += frameSizes[++last];
        // No later run can exceed the limit once the frames are used up, so spare stays infinite
        // if no run ever did.
        if (bytes <= limitBytes)
            break;
        spare = std::min(spare, frameArrivals[last] - frameArrivals[first] - 1.0);
        bytes -= frameSizes[first];
    }
    return spare;
}

// MARK: Shared state

struct LoopbackTencentServer::Shared {
    // frameSizes and frameArrivals are appended together, so the window methods can index both by
    // the same position.
    LoopbackRecords<TencentConnectionRecord> records;
    // Guarded by records.mutex.
    QList<TencentAction> openReply { TencentAction::success() };
    QList<TencentAction> endReply { TencentAction::last() };
};

// MARK: Service (called in the server thread)

class LoopbackTencentServer::Service : public LoopbackWebSocketServer::Handler {
public:
    Service(std::shared_ptr<Shared> shared, LoopbackTencentServer::Options options)
        : m_shared(std::move(shared))
        , m_options(std::move(options))
    {
    }

    // Sends in list order; an empty list sends nothing.
    void perform(QWebSocket* socket, const QList<TencentAction>& actions)
    {
        for (const TencentAction& action : actions)
            send(socket, action);
    }

    // Instead of a WebSocket server: a TCP server that answers every opening request with the refusing status.
    quint16 listenRefusing(QObject* parent)
    {
        // Port 0 lets the system pick a free port; a failed listen returns 0.
        auto* refuser = new QTcpServer(parent);
        QObject::connect(refuser, &QTcpServer::newConnection, refuser, [this, refuser] { refuseConnections(refuser); });
        return refuser->listen(m_options.address, 0) ? refuser->serverPort() : 0;
    }

    // The address is verified before locking; only the append and the reply copy happen under the
    // mutex. The assertion ties the list position to the connection index that the other callbacks
    // rely on. A failed verification replaces the scripted reply with the single error 4002.
    void opened(QWebSocket* socket, int index) override
    {
        TencentConnectionRecord record;
        const QUrl url = socket->requestUrl();
        record.path = url.path(QUrl::FullyEncoded);
        record.rawQuery = url.query(QUrl::FullyEncoded);
        record.signatureValid = verifyAddress(m_options, url.host(), record);
        QList<TencentAction> reply;
        {
            QMutexLocker lock(&m_shared->records.mutex);
            m_shared->records.list.append(record);
            Q_ASSERT(m_shared->records.list.size() == index + 1);
            // Copied under the lock, so setOpenReply from the test thread only affects connections
            // opened later.
            reply = m_shared->openReply;
        }
        if (!record.signatureValid)
            reply = { TencentAction::error(4002, QStringLiteral("签名校验失败")) };
        perform(socket, reply);
    }

    void closed(QWebSocket*, int index, std::optional<int> closeCode, const QString&) override
    {
        QMutexLocker lock(&m_shared->records.mutex);
        TencentConnectionRecord& record = m_shared->records.list[index];
        record.disconnected = true;
        record.closeCode = closeCode;
    }

    // Only the exact compact text {"type":"end"} counts. Anything else is recorded as a violation
    // and gets no reply; the early return also releases the lock. A second end is flagged but
    // answered again.
    void textReceived(QWebSocket* socket, int index, const QString& text) override
    {
        QList<TencentAction> reply;
        {
            QMutexLocker lock(&m_shared->records.mutex);
            TencentConnectionRecord& record = m_shared->records.list[index];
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
        perform(socket, reply);
    }

    void binaryReceived(QWebSocket*, int index, const QByteArray& data) override
    {
        // Taken before waiting for the mutex, so lock contention does not shift the arrival time.
        const double arrival = monotonicSeconds();
        QMutexLocker lock(&m_shared->records.mutex);
        TencentConnectionRecord& record = m_shared->records.list[index];
        if (record.endReceived)
            record.violations.append(QStringLiteral("audio after end"));
        // A frame must be non-empty, at most 6400 bytes (0.2 s at 32,000 bytes a second), and
        // whole 16-bit samples. A bad frame is still recorded.
        if (data.isEmpty() || data.size() > 6400 || data.size() % 2 != 0)
            record.violations.append(QStringLiteral("frame of %1 bytes").arg(data.size()));
        record.frameSizes.append(data.size());
        record.frameArrivals.append(arrival);
        record.audio.append(data);
    }

private:
    // Each refused connection adds a record with disconnected set, no parsed parameters, and
    // signatureValid left false.
    void refuseConnections(QTcpServer* refuser)
    {
        while (refuser->hasPendingConnections()) {
            QTcpSocket* socket = refuser->nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                // peek does not consume, so each readyRead waits until the whole request header
                // has arrived.
                if (!socket->peek(65536).contains("\r\n\r\n"))
                    return;
                // Only the request line, such as "GET /path?query HTTP/1.1", is read; with any
                // other shape the path stays empty.
                const QList<QByteArray> requestLine = socket->readLine().trimmed().split(' ');
                TencentConnectionRecord record;
                if (requestLine.size() == 3) {
                    const QUrl target(QString::fromUtf8(requestLine[1]));
                    // This path uses QUrl's default decoded form, unlike the fully encoded path
                    // stored by opened.
                    record.path = target.path();
                    record.rawQuery = target.query(QUrl::FullyEncoded);
                }
                record.disconnected = true;
                {
                    QMutexLocker lock(&m_shared->records.mutex);
                    m_shared->records.list.append(record);
                }
                // Dereferenced without a check because listenRefusing is only installed when
                // refuseUpgradeStatus is set. The reason phrase is "Refused" for every status.
                const int status = *m_options.refuseUpgradeStatus;
                socket->write("HTTP/1.1 " + QByteArray::number(status) + " Refused\r\nContent-Length: 0\r\n"
                    "Connection: close\r\n\r\n");
                socket->disconnectFromHost();
            });
            // The socket is parented to itself only through deleteLater, so it is freed once the
            // peer or the server closes it.
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    std::shared_ptr<Shared> m_shared;
    LoopbackTencentServer::Options m_options;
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
    // The raw pointer is kept before ownership moves into the server, and it stays valid as long
    // as m_server does.
    auto service = std::make_unique<Service>(m_shared, m_options);
    m_service = service.get();
    LoopbackWebSocketServer::Options serverOptions;
    serverOptions.name = QStringLiteral("loopback-tencent");
    serverOptions.address = m_options.address;
    serverOptions.smallReceiveWindow = m_options.smallReceiveWindow;
    serverOptions.realTimePriority = m_options.realTimePriority;
    // Refusing takes precedence: with both refuseUpgradeStatus and secure set, no TLS is
    // configured.
    if (m_options.refuseUpgradeStatus) {
        Service* refusing = m_service;
        serverOptions.listen = [refusing](QObject* parent) { return refusing->listenRefusing(parent); };
    } else if (m_options.secure) {
        serverOptions.tls = m_options.tls.value_or(
            LoopbackWebSocketServer::Tls { fixture("server.pem"), fixture("server-key.pem") });
    }
    m_server = std::make_unique<LoopbackWebSocketServer>(serverOptions, std::move(service));
    // Read once after the server is listening; 0 if listening failed.
    m_port = m_server->port();
}

LoopbackTencentServer::~LoopbackTencentServer() = default;

qint64 LoopbackTencentServer::threadId() const
{
    return m_server->threadId();
}

bool LoopbackTencentServer::realTime() const
{
    return m_server->realTime();
}

QList<QSslCertificate> LoopbackTencentServer::testCA()
{
    return QSslCertificate::fromData(fixture("ca.pem"), QSsl::Pem);
}

// Both setters take the records mutex, which also guards the replies; endReply is copied each time
// an end arrives.
void LoopbackTencentServer::setOpenReply(QList<TencentAction> actions)
{
    QMutexLocker lock(&m_shared->records.mutex);
    m_shared->openReply = std::move(actions);
}

void LoopbackTencentServer::setEndReply(QList<TencentAction> actions)
{
    QMutexLocker lock(&m_shared->records.mutex);
    m_shared->endReply = std::move(actions);
}

void LoopbackTencentServer::perform(QList<TencentAction> actions)
{
    Service* service = m_service;
    // The actions are moved into the callback, which owns them after this returns and sends them
    // on the socket it is given.
    m_server->onNewest([service, actions = std::move(actions)](QWebSocket* socket, int) {
        service->perform(socket, actions);
    });
}

void LoopbackTencentServer::stallReading()
{
    m_server->stallReading();
}

void LoopbackTencentServer::resumeReading()
{
    m_server->resumeReading();
}

int LoopbackTencentServer::connectionCount() const
{
    return m_shared->records.count();
}

TencentConnectionRecord LoopbackTencentServer::connection(int index) const
{
    return m_shared->records.copy(index);
}

bool LoopbackTencentServer::check(const std::function<bool(const TencentConnectionRecord&)>& predicate,
    int index) const
{
    return m_shared->records.check(predicate, index);
}

} // namespace sonvela::test
