/*
 * Implements the scripted DashScope loopback service. Each connection gets a QwenConnectionRecord
 * in a shared list guarded by a mutex, at the position of the server's connection index. Every
 * client text frame is parsed, checked against the protocol and logged, then the reply set for its
 * message type is sent. Service runs in the server thread and LoopbackQwenServer in the test
 * thread, and they share only Shared, so both sides touch the reply lists and records only under
 * records.mutex. Replies are copied out under the lock and sent after it is released, because an
 * echoed session locks the same mutex again to read the record.
 */
#include "support/qwen/LoopbackQwenServer.h"

#include "support/websocket/LoopbackRecords.h"
#include "support/websocket/LoopbackWebSocketServer.h"

#include <QJsonDocument>
#include <QMutexLocker>
#include <QSslCertificate>
#include <QUrlQuery>
#include <QWebSocket>

namespace sonvela::test {

// MARK: Actions

QwenAction QwenAction::sessionCreated()
{
    return json({ { "type", "session.created" }, { "session", QJsonObject { { "id", "sess_loopback" } } } });
}

QwenAction QwenAction::echoSession()
{
    // Carries no frame; perform() sees the flag and builds the session.updated reply from the
    // connection's record at the moment it is sent.
    QwenAction action;
    action.echoesSession = true;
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

// MARK: Shared state

struct LoopbackQwenServer::Shared {
    // opened() appends one record per connection in index order, so list[index] exists for every
    // later callback of that connection.
    LoopbackRecords<QwenConnectionRecord> records;
    // Guarded by records.mutex.
    QList<QwenAction> openReply { QwenAction::sessionCreated() };
    // These defaults answer each update with the applied session, send nothing after appends and
    // answer the finish with session.finished; the setters replace them under the same mutex.
    QList<QwenAction> sessionUpdateReply { QwenAction::echoSession() };
    QList<QwenAction> appendReply;
    QList<QwenAction> finishReply { QwenAction::sessionFinished() };
};

// MARK: Service (called in the server thread)

class LoopbackQwenServer::Service : public LoopbackWebSocketServer::Handler {
public:
    explicit Service(std::shared_ptr<Shared> shared)
        : m_shared(std::move(shared))
    {
    }

    // Sends the actions in list order; an echo action goes through appliedSession(index), which
    // locks records.mutex, so the caller must not hold that mutex here.
    void perform(QWebSocket* socket, int index, const QList<QwenAction>& actions)
    {
        for (const QwenAction& action : actions) {
            if (action.echoesSession) {
                const QJsonObject updated { { "type", "session.updated" }, { "session", appliedSession(index) } };
                send(socket, QwenAction::json(updated));
            } else {
                send(socket, action);
            }
        }
    }

    void opened(QWebSocket* socket, int index) override
    {
        QwenConnectionRecord record;
        // Only the LoopbackRequest base is filled from the socket's opening request; the protocol
        // fields start empty.
        static_cast<LoopbackRequest&>(record) = LoopbackRequest::of(*socket);
        QList<QwenAction> reply;
        {
            QMutexLocker lock(&m_shared->records.mutex);
            m_shared->records.list.append(record);
            // The index must match the record's position, or later list[index] lookups would reach
            // another connection's record.
            Q_ASSERT(m_shared->records.list.size() == index + 1);
            // Copied under the lock so that a setOpenReply from the test thread cannot change the
            // list while it is being sent.
            reply = m_shared->openReply;
        }
        // Sent after the lock is released, since an echo action locks records.mutex again in
        // appliedSession.
        perform(socket, index, reply);
    }

    void closed(QWebSocket*, int index, std::optional<int> closeCode, const QString&) override
    {
        QMutexLocker lock(&m_shared->records.mutex);
        QwenConnectionRecord& record = m_shared->records.list[index];
        record.disconnected = true;
        record.closeCode = closeCode;
    }

    void binaryReceived(QWebSocket*, int index, const QByteArray&) override
    {
        QMutexLocker lock(&m_shared->records.mutex);
        // Binary frames are never parsed or answered; they only leave a violation.
        m_shared->records.list[index].violations.append(QStringLiteral("binary message"));
    }

    void textReceived(QWebSocket* socket, int index, const QString& text) override
    {
        QList<QwenAction> reply;
        {
            QMutexLocker lock(&m_shared->records.mutex);
            QwenConnectionRecord& record = m_shared->records.list[index];
            // Logged before any check, so textMessages also holds frames that later fail to parse.
            record.textMessages.append(text);
            // A message after the finish is still parsed and answered; this violation is the only
            // trace of it, with the text cut to 80 characters.
            if (record.finishCount > 0)
                violation(record, QStringLiteral("message after session.finish: ") + text.left(80));

            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
            const QJsonObject object = document.object();
            if (error.error != QJsonParseError::NoError || !document.isObject() || !object.value("type").isString()) {
                violation(record, QStringLiteral("not a typed JSON object: ") + text.left(80));
                // reply is still empty here, so a frame that is not JSON, not an object or has no
                // string type gets no answer.
                return;
            }
            const QString type = object.value("type").toString();
            if (type == u"session.update") {
                // The object must hold exactly type and session; an extra member makes the size 3
                // and is flagged, but the update is still stored and answered.
                if (!object.value("session").isObject() || object.size() != 2)
                    violation(record, QStringLiteral("session.update members"));
                if (!record.chunkSizes.isEmpty())
                    violation(record, QStringLiteral("session.update after audio"));
                record.sessionUpdates.append(object);
                reply = m_shared->sessionUpdateReply;
            } else if (type == u"input_audio_buffer.append") {
                // Checked before decoding, so an append before any update is flagged even when its
                // audio is valid, and that audio is still kept.
                if (record.sessionUpdates.isEmpty())
                    violation(record, QStringLiteral("audio before session.update"));
                // Decoding aborts on invalid characters; the round trip below also rejects text
                // that is not the padded encoding toBase64 would give for the same bytes.
                const QByteArray::FromBase64Result audio = QByteArray::fromBase64Encoding(
                    object.value("audio").toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
                // Example: four zero bytes sent as AAAAAA== pass; a three-byte payload fails
                // because PCM16 needs an even byte count, and an empty one fails too. Rejected
                // appends add nothing to chunkSizes or audio but still get appendReply.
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
                // A second finish is flagged by the finishCount check above when it arrives, then
                // counted and answered again.
                ++record.finishCount;
                reply = m_shared->finishReply;
            } else {
                // An unknown type leaves reply empty, so it gets no answer.
                violation(record, QStringLiteral("unknown client message: ") + type);
            }
        }
        perform(socket, index, reply);
    }

private:
    static void violation(QwenConnectionRecord& record, const QString& what) { record.violations.append(what); }

    // The session the service applies: the client's settings, the model, and for the 3.8 tier the
    // input format it decodes.
    QJsonObject appliedSession(int index)
    {
        QMutexLocker lock(&m_shared->records.mutex);
        const QwenConnectionRecord& record = m_shared->records.list[index];
        // With no update yet, the echoed session holds only the model.
        QJsonObject session = record.sessionUpdates.isEmpty() ? QJsonObject()
                                                              : record.sessionUpdates.last().value("session").toObject();
        // Taken from the model query item of the connection's opening URL; when that item is
        // absent the value is an empty string.
        session.insert("model", QUrlQuery(record.query).queryItemValue(QStringLiteral("model")));
        // Only a session that already has audio gets the format, and it replaces the client's own:
        // an input format of pcm at 24000 comes back as pcm at 16000, while the other audio.input
        // members stay.
        if (session.contains("audio")) {
            QJsonObject audio = session.value("audio").toObject();
            QJsonObject input = audio.value("input").toObject();
            input.insert("format", QJsonObject { { "type", "pcm" }, { "sample_rate", 16000 } });
            audio.insert("input", input);
            session.insert("audio", audio);
        }
        return session;
    }

    std::shared_ptr<Shared> m_shared;
};

// MARK: Server

LoopbackQwenServer::LoopbackQwenServer()
    : LoopbackQwenServer(Options {})
{
}

LoopbackQwenServer::LoopbackQwenServer(Options serverOptions)
    : m_shared(std::make_shared<Shared>())
    , m_address(serverOptions.address)
{
    LoopbackWebSocketServer::Options options;
    options.name = QStringLiteral("loopback-qwen");
    options.address = serverOptions.address;
    options.smallReceiveWindow = serverOptions.smallReceiveWindow;
    // Without a tls option the server uses the fixture certificate and key, so it always runs TLS;
    // certificate() loads the same certificate file for clients.
    options.tls = serverOptions.tls.value_or(LoopbackWebSocketServer::Tls {
        LoopbackWebSocketServer::fixture(QStringLiteral("loopback-relay-tls/certificate.pem")),
        LoopbackWebSocketServer::fixture(QStringLiteral("loopback-relay-tls/key.pem")) });
    // The raw pointer stays valid because m_server owns the service for as long as this object
    // lives; perform() hands it to callbacks in the server thread.
    auto service = std::make_unique<Service>(m_shared);
    m_service = service.get();
    m_server = std::make_unique<LoopbackWebSocketServer>(options, std::move(service));
    // Read once after the server is built and cached for hosts() and port().
    m_port = m_server->port();
}

LoopbackQwenServer::~LoopbackQwenServer() = default;

QwenHosts LoopbackQwenServer::hosts() const
{
    QwenHosts hosts;
    // Both regions point at the same address and port, so the provider reaches this server
    // whichever region its configuration names.
    hosts.mainland = m_address.toString();
    hosts.international = m_address.toString();
    hosts.port = m_port;
    return hosts;
}

QSslCertificate LoopbackQwenServer::certificate()
{
    return QSslCertificate(LoopbackWebSocketServer::fixture(QStringLiteral("loopback-relay-tls/certificate.pem")),
        QSsl::Pem);
}

// Each setter takes effect for messages handled after its lock is released; a reply the service
// has already copied is sent unchanged.
void LoopbackQwenServer::setOpenReply(QList<QwenAction> actions)
{
    QMutexLocker lock(&m_shared->records.mutex);
    m_shared->openReply = std::move(actions);
}

void LoopbackQwenServer::setSessionUpdateReply(QList<QwenAction> actions)
{
    QMutexLocker lock(&m_shared->records.mutex);
    m_shared->sessionUpdateReply = std::move(actions);
}

void LoopbackQwenServer::setAppendReply(QList<QwenAction> actions)
{
    QMutexLocker lock(&m_shared->records.mutex);
    m_shared->appendReply = std::move(actions);
}

void LoopbackQwenServer::setFinishReply(QList<QwenAction> actions)
{
    QMutexLocker lock(&m_shared->records.mutex);
    m_shared->finishReply = std::move(actions);
}

void LoopbackQwenServer::perform(QList<QwenAction> actions)
{
    Service* service = m_service;
    // The actions are moved into the callback so that they outlive this call.
    m_server->onNewest([service, actions = std::move(actions)](QWebSocket* socket, int index) {
        service->perform(socket, index, actions);
    });
}

void LoopbackQwenServer::stallReading()
{
    m_server->stallReading();
}

void LoopbackQwenServer::resumeReading()
{
    m_server->resumeReading();
}

int LoopbackQwenServer::connectionCount() const
{
    return m_shared->records.count();
}

QwenConnectionRecord LoopbackQwenServer::connection(int index) const
{
    return m_shared->records.copy(index);
}

bool LoopbackQwenServer::check(const std::function<bool(const QwenConnectionRecord&)>& predicate, int index) const
{
    return m_shared->records.check(predicate, index);
}

} // namespace sonvela::test
