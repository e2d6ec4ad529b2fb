#pragma once

#include "core/session/RealtimeProviderCallbacks.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace sonvela {

// Reads the events of DashScope's realtime interface for one Qwen connection and turns them into
// sentences, source-text updates and diagnostics. Two tiers: the default model sends interim text
// whole ("text" + "stash") and never names speakers; the 3.8 tier sends increments that are
// accumulated here and links each response to a speaker through its translation and source items.
//
// Sentences carry the response identifier and a media time fixed when the response is first seen:
// the audio sent on the connection so far in milliseconds, strictly increasing from response to
// response. Main thread only; everything it reports goes through the owner and the callbacks.
class QwenEventHandler {
public:
    enum class Tier { standard, speakerDetection };

    // What the handler needs of the connection that owns it.
    class Owner {
    public:
        virtual ~Owner() = default;
        // The callbacks of the current connection; none before they are installed.
        virtual const RealtimeProviderCallbacks* callbacks() const = 0;
        // The service confirmed the session: a waiting connect completes with success.
        virtual void confirmSession() = 0;
        // The connection's one failure (only the first report counts); ends the connection.
        virtual void reportFailure(const QString& message) = 0;
        // The service finished the session: no more events are read.
        virtual void markClosed() = 0;
        // Closes the socket with 1000 (normal closure) and no reason, when there is one.
        virtual void closeNormally() = 0;
        // Audio bytes handed to the socket on this connection.
        virtual int64_t sentBytes() const = 0;
        // Seconds of system uptime.
        virtual double uptime() const = 0;
    };

    // How a received message is read.
    enum class Reading { event, ignored, malformed };
    // A text or binary message: an event when it is a JSON object, ignored when it is other JSON,
    // malformed when it is not JSON at all.
    static Reading read(const QByteArray& message, QJsonObject& event);

    static inline const QString sessionMissingMessage = QStringLiteral("阿里云会话配置确认缺少 session");
    static inline const QString sessionUnconfirmedMessage
        = QStringLiteral("Qwen 会话未确认所选字幕语种、纯文本或 16 kHz 输入");
    static inline const QString session38UnconfirmedMessage
        = QStringLiteral("Qwen3.8 未确认字幕语种、说话人检测或 16 kHz 输入");
    static inline const QString responseFailedMessage = QStringLiteral("阿里云翻译响应失败");
    static inline const QString serviceErrorPrefix = QStringLiteral("阿里云实时接口错误：");

    QwenEventHandler(Tier tier, QString modelID, Owner& owner);
    QwenEventHandler(const QwenEventHandler&) = delete;
    QwenEventHandler& operator=(const QwenEventHandler&) = delete;

    Tier tier() const { return m_tier; }

    // Forgets everything of an earlier connection.
    void reset();

    // Handles one event. Returns the message to send back to the service ("session.created" asks
    // for the session update); the caller sends it before reading the next event. The source
    // language is a raw code ("auto" included) and is not used by the 3.8 tier.
    std::optional<QJsonObject> handle(const QJsonObject& event, const QString& sourceLanguage,
        const QString& targetLanguage);

    // Code of the last service error event.
    const std::optional<QString>& lastProviderCode() const { return m_lastProviderCode; }

    // Entries kept per item or response in any one map; a map that grows past it (items the service
    // never finishes) starts afresh.
    static constexpr qsizetype maximumTrackedEntries = 512;
    // The entries kept for items and responses in progress, over all maps.
    qsizetype trackedEntryCount() const;

    // The event's "text" followed by its "stash".
    static QString interimText(const QJsonObject& event);
    // The last non-empty text part of the last output item of a "response" object that has one.
    static QString responseText(const QJsonObject& response);

private:
    std::optional<QJsonObject> handleStandard(const QString& type, const QJsonObject& event,
        const QString& sourceLanguage, const QString& targetLanguage);
    std::optional<QJsonObject> handleSpeakerDetection(const QString& type, const QJsonObject& event,
        const QString& targetLanguage);

    // The steps both tiers take alike; false when the type is not one of them.
    bool handleCommon(const QString& type, const QJsonObject& event);
    void confirmStandardSession(const QJsonObject& event, const QString& targetLanguage);
    void confirmSpeakerDetectionSession(const QJsonObject& event, const QString& targetLanguage);
    void responseCreated(const QJsonObject& event);
    void responseDone(const QJsonObject& event);
    void transcriptionFailed(const QJsonObject& event);
    void serviceError(const QJsonObject& event);

    void emitTarget(const QString& responseID, const QString& text, bool final);
    // Drops what is kept of a finished response.
    void forgetResponse(const QString& responseID);
    void boundTrackedEntries();
    void assignMediaTime(const QString& responseID);
    void emitSourceUpdate(const QString& itemID, const QString& text, bool final);
    // Each returns false when the handler was destroyed by the callback it ran.
    bool deliverEvent(const TranslationEvent& event);
    bool diagnose(const QString& name, const QMap<QString, QString>& fields);
    // "detected_source_language" when the event names a language.
    bool reportDetectedLanguage(const QJsonObject& event);
    void sessionConfirmed(const QMap<QString, QString>& details);
    void finishSession();

    Tier m_tier;
    QString m_modelID;
    Owner& m_owner;
    // Expires with the handler: lets a call notice that a callback destroyed it.
    std::shared_ptr<char> m_life = std::make_shared<char>();

    QHash<QString, QString> m_sourceByItem;
    QHash<QString, QString> m_sourceItemByTargetItem;
    QHash<QString, QString> m_targetItemByResponse;
    QHash<QString, QString> m_targetByResponse;
    QHash<QString, QString> m_pendingFinalByResponse;
    QHash<QString, int64_t> m_speakerBySourceItem;
    QHash<QString, int64_t> m_responseMediaTime;
    int64_t m_lastResponseMediaTime = -1;
    std::optional<QString> m_lastProviderCode;
};

} // namespace sonvela
