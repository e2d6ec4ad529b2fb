/*
 * Implements the scripted relay loopback service. Each connection gets a RelayConnectionRecord in
 * a shared list guarded by records.mutex. The service checks and logs the start and stop text
 * messages and the binary audio frames, then sends the configured start or stop reply. Service
 * runs in the server thread and LoopbackRelayServer in the test thread, and they share only
 * Shared. Nothing is sent on opening, and every text frame the service sends is also logged in
 * sentTexts.
 */
#include "support/relay/LoopbackRelayServer.h"

#include "support/websocket/LoopbackRecords.h"
#include "support/websocket/LoopbackWebSocketServer.h"

#include <QJsonDocument>
#include <QMutexLocker>
#include <QWebSocket>

namespace sonvela::test {

// MARK: Actions

RelayAction RelayAction::ready()
{
    return json({ { "type", "ready" } });
}

// Optional members are left out entirely when absent, never sent as null.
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
    // An error frame with only its type and no code member.
    return json({ { "type", "error" } });
}

// MARK: Shared state

struct LoopbackRelayServer::Shared {
    // Each record sits at the position of its connection index, appended by opened().
    LoopbackRecords<RelayConnectionRecord> records;
    // Guarded by records.mutex.
    QList<RelayAction> startReply { RelayAction::ready() };
    // By default a start is answered with ready and a stop with stopped; no other client message
    // gets a reply.
    QList<RelayAction> stopReply { RelayAction::stopped() };
};

// MARK: Service (called in the server thread)

class LoopbackRelayServer::Service : public LoopbackWebSocketServer::Handler {
public:
    explicit Service(std::shared_ptr<Shared> shared)
        : m_shared(std::move(shared))
    {
    }

    void perform(QWebSocket* socket, int index, const QList<RelayAction>& actions)
    {
        for (const RelayAction& action : actions) {
            // Only text actions are logged, each under a short lock released before the send, so
            // sending never holds records.mutex.
            if (action.kind == LoopbackFrame::Kind::text) {
                QMutexLocker lock(&m_shared->records.mutex);
                m_shared->records.list[index].sentTexts.append(action.text);
            }
            send(socket, action);
        }
    }

    void opened(QWebSocket* socket, int index) override
    {
        RelayConnectionRecord record;
        static_cast<LoopbackRequest&>(record) = LoopbackRequest::of(*socket);
        QMutexLocker lock(&m_shared->records.mutex);
        m_shared->records.list.append(record);
        // No reply is sent here; the first server frame waits for the client's start or a
        // perform() call.
        Q_ASSERT(m_shared->records.list.size() == index + 1);
    }

    void closed(QWebSocket*, int index, std::optional<int> closeCode, const QString& closeReason) override
    {
        QMutexLocker lock(&m_shared->records.mutex);
        RelayConnectionRecord& record = m_shared->records.list[index];
        record.disconnected = true;
        record.closeCode = closeCode;
        record.closeReason = closeReason;
    }

    void textReceived(QWebSocket* socket, int index, const QString& text) override
    {
        QList<RelayAction> reply;
        {
            QMutexLocker lock(&m_shared->records.mutex);
            RelayConnectionRecord& record = m_shared->records.list[index];
            // Logged before any check, so textMessages also holds frames that fail to parse.
            record.textMessages.append(text);
            if (record.stopReceived)
                violation(record, QStringLiteral("text after stop: ") + text);

            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
            const QJsonObject object = document.object();
            // Such frames are flagged and get no reply, since reply is still empty.
            if (error.error != QJsonParseError::NoError || !document.isObject() || !object.value("type").isString()) {
                violation(record, QStringLiteral("not a typed JSON object: ") + text);
                return;
            }
            // Every member, not just type, must be a string; a numeric value is flagged by its
            // key, but checking goes on.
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
                // The keys are sorted first, so their order on the wire does not matter; a missing
                // language, for example, is flagged as start members: model,source_language,type.
                const QStringList expected { "model", "source_language", "target_language", "type" };
                QStringList keys = object.keys();
                keys.sort();
                if (keys != expected)
                    violation(record, QStringLiteral("start members: ") + keys.join(','));
                // A second start replaces the first and is answered again.
                record.start = object;
                reply = m_shared->startReply;
            } else if (type == u"stop") {
                if (!record.start)
                    violation(record, QStringLiteral("stop before start"));
                if (record.stopReceived)
                    violation(record, QStringLiteral("second stop"));
                if (object.size() != 1)
                    violation(record, QStringLiteral("stop carries more than its type"));
                // Set even when the stop broke a rule, so any later text or audio is flagged as
                // coming after the stop.
                record.stopReceived = true;
                reply = m_shared->stopReply;
            } else {
                violation(record, QStringLiteral("unknown client message: ") + type);
            }
        }
        perform(socket, index, reply);
    }

    void binaryReceived(QWebSocket*, int index, const QByteArray& data) override
    {
        QMutexLocker lock(&m_shared->records.mutex);
        RelayConnectionRecord& record = m_shared->records.list[index];
        if (!record.start)
            violation(record, QStringLiteral("audio before start"));
        if (record.stopReceived)
            violation(record, QStringLiteral("audio after stop"));
        // A frame must be a whole multiple of 32 bytes from 32 to 64000: 48 bytes (remainder 16)
        // or 64032 bytes are flagged, while 64000 passes. A flagged frame is still stored.
        if (data.size() < 32 || data.size() > 64000 || data.size() % 32 != 0)
            violation(record, QStringLiteral("frame of %1 bytes").arg(data.size()));
        record.frameSizes.append(data.size());
        record.audio.append(data);
    }

private:
    static void violation(RelayConnectionRecord& record, const QString& what) { record.violations.append(what); }

    std::shared_ptr<Shared> m_shared;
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
    LoopbackWebSocketServer::Options serverOptions;
    serverOptions.name = QStringLiteral("loopback-relay");
    serverOptions.smallReceiveWindow = options.smallReceiveWindow;
    // Without secure no tls option is passed, and serverURL() uses http.
    if (m_secure) {
        serverOptions.tls = LoopbackWebSocketServer::Tls {
            LoopbackWebSocketServer::fixture(QStringLiteral("loopback-relay-tls/certificate.pem")),
            LoopbackWebSocketServer::fixture(QStringLiteral("loopback-relay-tls/key.pem")) };
    }
    auto service = std::make_unique<Service>(m_shared);
    m_service = service.get();
    m_server = std::make_unique<LoopbackWebSocketServer>(serverOptions, std::move(service));
    m_port = m_server->port();
}

LoopbackRelayServer::~LoopbackRelayServer() = default;

QUrl LoopbackRelayServer::serverURL() const
{
    QUrl url;
    url.setScheme(m_secure ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_port);
    return url;
}

// Both setters replace the scripted replies under records.mutex; a reply that textReceived has
// already copied is sent as it was.
void LoopbackRelayServer::setStartReply(QList<RelayAction> actions)
{
    QMutexLocker lock(&m_shared->records.mutex);
    m_shared->startReply = std::move(actions);
}

void LoopbackRelayServer::setStopReply(QList<RelayAction> actions)
{
    QMutexLocker lock(&m_shared->records.mutex);
    m_shared->stopReply = std::move(actions);
}

void LoopbackRelayServer::perform(QList<RelayAction> actions)
{
    Service* service = m_service;
    // The service pointer stays valid because the server owns the service.
    m_server->onNewest([service, actions = std::move(actions)](QWebSocket* socket, int index) {
        service->perform(socket, index, actions);
    });
}

void LoopbackRelayServer::stallReading()
{
    m_server->stallReading();
}

void LoopbackRelayServer::resumeReading(QList<RelayAction> firstActions)
{
    Service* service = m_service;
    // The first actions travel with the resume call and run through Service::perform on the socket
    // and index the server passes, so their text frames are logged like any other.
    m_server->resumeReading([service, actions = std::move(firstActions)](QWebSocket* socket, int index) {
        service->perform(socket, index, actions);
    });
}

int LoopbackRelayServer::connectionCount() const
{
    return m_shared->records.count();
}

RelayConnectionRecord LoopbackRelayServer::connection(int index) const
{
    return m_shared->records.copy(index);
}

bool LoopbackRelayServer::check(const std::function<bool(const RelayConnectionRecord&)>& predicate, int index) const
{
    return m_shared->records.check(predicate, index);
}

} // namespace sonvela::test
