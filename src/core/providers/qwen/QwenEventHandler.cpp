/*
 * Parses each realtime event message into a JSON object and dispatches it by its "type", first to
 * the steps both tiers share and then to the tier's own handler. Results go out as sentences,
 * source-text updates and diagnostics through the owner's callbacks. Per-item and per-response
 * QHash maps carry state between events: accumulated text, the chain from response to translation
 * item to source item to speaker, pending final texts and media times. Every callback runs through
 * deliverEvent or diagnose, which watch m_life so that a caller stops touching members once a
 * callback has destroyed the handler. reset must run between connections, or the maps and the last
 * media time carry over.
 */
#include "core/providers/qwen/QwenEventHandler.h"

#include "core/net/JsonFields.h"
#include "core/providers/qwen/QwenWireProtocol.h"

#include <QJsonArray>

#include <algorithm>
#include <vector>

namespace sonvela {

namespace {

// An array whose every element is an object; missing when any element is not.
std::optional<std::vector<QJsonObject>> objectListMember(const QJsonObject& object, QLatin1StringView key)
{
    // All or nothing: a single non-object element, as in [{}, 3], discards the objects already
    // collected and returns nothing, so callers skip the whole list.
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray array = value.toArray();
    std::vector<QJsonObject> objects;
    objects.reserve(static_cast<size_t>(array.size()));
    for (const QJsonValue& element : array) {
        if (!element.isObject())
            return std::nullopt;
        objects.push_back(element.toObject());
    }
    return objects;
}

// Exactly the one-element list ["text"].
bool isTextOnly(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        return false;
    const QJsonArray array = value.toArray();
    // A two-element list such as ["text","audio"] fails, and so does a lone non-string, so the
    // session counts as text-only just when text is the sole modality.
    return array.size() == 1 && array.at(0).isString() && array.at(0).toString() == u"text";
}

bool isBlank(const QString& text)
{
    // An empty string is blank too, since all_of holds over no characters; emitTarget relies on
    // that to drop empty text.
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
}

} // namespace

QwenEventHandler::Reading QwenEventHandler::read(const QByteArray& message, QJsonObject& event)
{
    // Invalid JSON is malformed, while valid JSON that is an array or a scalar is only ignored;
    // event is written only in the object case.
    const std::optional<QJsonValue> value = parseJsonValue(message);
    if (!value)
        return Reading::malformed;
    if (!value->isObject())
        return Reading::ignored;
    event = value->toObject();
    return Reading::event;
}

QwenEventHandler::QwenEventHandler(Tier tier, QString modelID, Owner& owner)
    : m_tier(tier)
    , m_modelID(std::move(modelID))
    , m_owner(owner)
{
}

void QwenEventHandler::reset()
{
    m_sourceByItem.clear();
    m_sourceItemByTargetItem.clear();
    m_targetItemByResponse.clear();
    m_targetByResponse.clear();
    m_pendingFinalByResponse.clear();
    m_speakerBySourceItem.clear();
    m_responseMediaTime.clear();
    m_lastResponseMediaTime = -1;
    m_lastProviderCode.reset();
}

std::optional<QJsonObject> QwenEventHandler::handle(const QJsonObject& event, const QString& sourceLanguage,
    const QString& targetLanguage)
{
    // An event without a string type is dropped before any map is bounded or touched.
    const std::optional<QString> type = stringMember(event, QLatin1StringView("type"));
    if (!type)
        return std::nullopt;
    // Bounding runs before each typed event, so a map is cut back as soon as it has passed
    // maximumTrackedEntries and before it can grow further.
    boundTrackedEntries();
    // Shared types are handled here and answer nothing; only session.created in a tier handler
    // produces a reply.
    if (handleCommon(*type, event))
        return std::nullopt;
    if (m_tier == Tier::speakerDetection)
        return handleSpeakerDetection(*type, event, targetLanguage);
    return handleStandard(*type, event, sourceLanguage, targetLanguage);
}

bool QwenEventHandler::handleCommon(const QString& type, const QJsonObject& event)
{
    if (type == u"response.created")
        responseCreated(event);
    else if (type == u"response.done")
        responseDone(event);
    else if (type == u"conversation.item.input_audio_transcription.failed")
        transcriptionFailed(event);
    else if (type == u"error")
        serviceError(event);
    else
        return false;
    return true;
}

// MARK: Default model

std::optional<QJsonObject> QwenEventHandler::handleStandard(const QString& type, const QJsonObject& event,
    const QString& sourceLanguage, const QString& targetLanguage)
{
    // The reply carries both languages; the caller sends it, and the service's session.updated
    // answer is checked below.
    if (type == u"session.created")
        return QwenWireProtocol::sessionUpdate(sourceLanguage, targetLanguage);
    if (type == u"session.updated") {
        confirmStandardSession(event, targetLanguage);
    } else if (type == u"conversation.item.input_audio_transcription.text") {
        const std::optional<QString> itemID = stringMember(event, QLatin1StringView("item_id"));
        if (!itemID)
            return std::nullopt;
        // A false return means the diagnostic callback destroyed the handler, so nothing after it
        // may touch members.
        if (!reportDetectedLanguage(event))
            return std::nullopt;
        // Standard interim events carry the whole text so far, so it replaces the stored text
        // rather than extending it; an empty result, such as when both text and stash are missing,
        // is skipped.
        const QString text = interimText(event);
        if (text.isEmpty())
            return std::nullopt;
        m_sourceByItem.insert(*itemID, text);
        emitSourceUpdate(*itemID, text, false);
    } else if (type == u"conversation.item.input_audio_transcription.completed") {
        const std::optional<QString> itemID = stringMember(event, QLatin1StringView("item_id"));
        const std::optional<QString> transcript = stringMember(event, QLatin1StringView("transcript"));
        // A missing or empty transcript sends no final update, and the item keeps its last interim
        // text.
        if (!itemID || !transcript || transcript->isEmpty())
            return std::nullopt;
        if (!reportDetectedLanguage(event))
            return std::nullopt;
        m_sourceByItem.insert(*itemID, *transcript);
        emitSourceUpdate(*itemID, *transcript, true);
    } else if (type == u"response.text.text") {
        // Interim target text is never final; emitTarget drops it when it is blank.
        if (const std::optional<QString> responseID = stringMember(event, QLatin1StringView("response_id")))
            emitTarget(*responseID, interimText(event), false);
    } else if (type == u"response.text.done") {
        // A missing text becomes empty; responseDone then falls back to the response's own output,
        // because the standard tier ignores an empty pending text.
        const QString text = stringMember(event, QLatin1StringView("text")).value_or(QString());
        const std::optional<QString> responseID = stringMember(event, QLatin1StringView("response_id"));
        if (!responseID)
            return std::nullopt;
        // Kept before the sentence goes out, so that a callback cannot come between the two.
        m_pendingFinalByResponse.insert(*responseID, text);
        emitTarget(*responseID, text, false);
    } else if (type == u"session.finished") {
        // Unfinished responses are reported first; if that diagnostic destroyed the handler, the
        // session is not closed from here.
        if (!m_pendingFinalByResponse.isEmpty()
            && !diagnose(QStringLiteral("unfinished_responses"), { { "count", QString::number(m_pendingFinalByResponse.size()) } }))
            return std::nullopt;
        finishSession();
    }
    return std::nullopt;
}

void QwenEventHandler::confirmStandardSession(const QJsonObject& event, const QString& targetLanguage)
{
    // A missing session object fails the connection with its own message, distinct from a session
    // that is present but does not match.
    const std::optional<QJsonObject> session = objectMember(event, QLatin1StringView("session"));
    if (!session) {
        m_owner.reportFailure(sessionMissingMessage);
        return;
    }
    const std::optional<QJsonObject> translation = objectMember(*session, QLatin1StringView("translation"));
    // Every check must hold: a translation language equal to the chosen target, modalities of
    // exactly ["text"], and a sample rate of 16000; a missing member compares unequal and so
    // fails.
    const bool confirmed = translation
        && stringMember(*translation, QLatin1StringView("language")) == targetLanguage
        && isTextOnly(*session, QLatin1StringView("modalities"))
        && integralMember(*session, QLatin1StringView("sample_rate")) == 16000;
    if (!confirmed) {
        m_owner.reportFailure(sessionUnconfirmedMessage);
        return;
    }
    const std::optional<QJsonObject> turnDetection = objectMember(*session, QLatin1StringView("turn_detection"));
    const std::optional<QString> turnType
        = turnDetection ? stringMember(*turnDetection, QLatin1StringView("type")) : std::nullopt;
    // The model falls back to QwenWireProtocol::modelID when the service does not echo one, and
    // turn detection falls back to "unspecified".
    sessionConfirmed({
        { "model", stringMember(*session, QLatin1StringView("model")).value_or(QwenWireProtocol::modelID.toString()) },
        { "target_language", targetLanguage },
        { "modalities", "text" },
        { "sample_rate", "16000" },
        { "turn_detection", turnType.value_or(QStringLiteral("unspecified")) },
    });
}

// MARK: 3.8 tier

std::optional<QJsonObject> QwenEventHandler::handleSpeakerDetection(const QString& type, const QJsonObject& event,
    const QString& targetLanguage)
{
    // The 3.8 tier's session update takes only the target language.
    if (type == u"session.created")
        return QwenWireProtocol::sessionUpdate38(targetLanguage);
    if (type == u"session.updated") {
        confirmSpeakerDetectionSession(event, targetLanguage);
    } else if (type == u"input_audio_buffer.speech_started") {
        // Links a source item to a speaker; emitTarget later walks from response to translation
        // item to this source item to find it.
        const std::optional<QString> itemID = stringMember(event, QLatin1StringView("item_id"));
        const std::optional<int64_t> speaker = integralMember(event, QLatin1StringView("speaker_id"));
        if (!itemID || !speaker)
            return std::nullopt;
        m_speakerBySourceItem.insert(*itemID, *speaker);
        diagnose(QStringLiteral("speaker_started"), { { "speaker_id", QString::number(*speaker) } });
    } else if (type == u"conversation.item.created") {
        const std::optional<QJsonObject> item = objectMember(event, QLatin1StringView("item"));
        // Only assistant items are translations; previous_item_id names the source item they
        // follow, which is the link emitTarget needs.
        if (!item || stringMember(*item, QLatin1StringView("role")) != u"assistant")
            return std::nullopt;
        const std::optional<QString> itemID = stringMember(*item, QLatin1StringView("id"));
        const std::optional<QString> previousID = stringMember(event, QLatin1StringView("previous_item_id"));
        if (itemID && previousID)
            m_sourceItemByTargetItem.insert(*itemID, *previousID);
    } else if (type == u"conversation.item.input_audio_transcription.delta") {
        const std::optional<QString> itemID = stringMember(event, QLatin1StringView("item_id"));
        const std::optional<QString> delta = stringMember(event, QLatin1StringView("delta"));
        if (!itemID || !delta || delta->isEmpty())
            return std::nullopt;
        // Deltas extend the stored text: "Hel" then "lo" yields "Hello", and each step sends the
        // whole text so far as an interim update.
        const QString text = m_sourceByItem.value(*itemID) + *delta;
        m_sourceByItem.insert(*itemID, text);
        emitSourceUpdate(*itemID, text, false);
    } else if (type == u"conversation.item.input_audio_transcription.completed") {
        const std::optional<QString> itemID = stringMember(event, QLatin1StringView("item_id"));
        if (!itemID)
            return std::nullopt;
        // The final transcript wins when present, else the accumulated deltas stand; unlike the
        // standard tier, the text is stored before the language is reported.
        const QString text = stringMember(event, QLatin1StringView("transcript")).value_or(m_sourceByItem.value(*itemID));
        if (text.isEmpty())
            return std::nullopt;
        m_sourceByItem.insert(*itemID, text);
        if (!reportDetectedLanguage(event))
            return std::nullopt;
        emitSourceUpdate(*itemID, text, true);
    } else if (type == u"response.text.delta") {
        const std::optional<QString> responseID = stringMember(event, QLatin1StringView("response_id"));
        const std::optional<QString> delta = stringMember(event, QLatin1StringView("delta"));
        if (!responseID || !delta || delta->isEmpty())
            return std::nullopt;
        // The item link is refreshed on every delta, so a response whose first delta lacked
        // item_id can still gain a speaker.
        if (const std::optional<QString> itemID = stringMember(event, QLatin1StringView("item_id")))
            m_targetItemByResponse.insert(*responseID, *itemID);
        // The new text is the stored text plus this delta; emitTarget both reads the stored value
        // here and writes the sum back.
        emitTarget(*responseID, m_targetByResponse.value(*responseID) + *delta, false);
    } else if (type == u"response.text.done") {
        const std::optional<QString> responseID = stringMember(event, QLatin1StringView("response_id"));
        if (!responseID)
            return std::nullopt;
        if (const std::optional<QString> itemID = stringMember(event, QLatin1StringView("item_id")))
            m_targetItemByResponse.insert(*responseID, *itemID);
        // Without a text member the accumulated deltas stand; the pending entry is stored before
        // emitting, so responseDone finds it whatever the callback does.
        const QString text = stringMember(event, QLatin1StringView("text")).value_or(m_targetByResponse.value(*responseID));
        m_pendingFinalByResponse.insert(*responseID, text);
        emitTarget(*responseID, text, false);
    } else if (type == u"session.finished") {
        finishSession();
    }
    return std::nullopt;
}

void QwenEventHandler::confirmSpeakerDetectionSession(const QJsonObject& event, const QString& targetLanguage)
{
    bool confirmed = false;
    if (const std::optional<QJsonObject> session = objectMember(event, QLatin1StringView("session"))) {
        const std::optional<QJsonObject> translation = objectMember(*session, QLatin1StringView("translation"));
        const std::optional<QJsonObject> audio = objectMember(*session, QLatin1StringView("audio"));
        const std::optional<QJsonObject> input = audio ? objectMember(*audio, QLatin1StringView("input")) : std::nullopt;
        const std::optional<QJsonObject> turnDetection
            = input ? objectMember(*input, QLatin1StringView("turn_detection")) : std::nullopt;
        const std::optional<QJsonObject> format = input ? objectMember(*input, QLatin1StringView("format")) : std::nullopt;
        confirmed = translation && stringMember(*translation, QLatin1StringView("language")) == targetLanguage
            && isTextOnly(*session, QLatin1StringView("output_modalities")) && turnDetection
            && stringMember(*turnDetection, QLatin1StringView("type")) == u"speaker_detection" && format
            && integralMember(*format, QLatin1StringView("sample_rate")) == 16000;
    }
    if (!confirmed) {
        m_owner.reportFailure(session38UnconfirmedMessage);
        return;
    }
    sessionConfirmed({
        { "model", m_modelID },
        { "target_language", targetLanguage },
        { "modalities", "text" },
        { "turn_detection", "speaker_detection" },
    });
}

// MARK: Shared steps

void QwenEventHandler::sessionConfirmed(const QMap<QString, QString>& details)
{
    // A false diagnose means the handler is gone, so confirmSession and the connected event are
    // skipped.
    if (!diagnose(QStringLiteral("session_updated"), details))
        return;
    // The owner completes a waiting connect before listeners receive the connected event.
    m_owner.confirmSession();
    deliverEvent(TranslationEvent::connected());
}

void QwenEventHandler::responseCreated(const QJsonObject& event)
{
    // Fixing the media time here dates the response by the audio sent when it was created, not by
    // when its text first arrives.
    if (const std::optional<QJsonObject> response = objectMember(event, QLatin1StringView("response"))) {
        if (const std::optional<QString> responseID = stringMember(*response, QLatin1StringView("id")))
            assignMediaTime(*responseID);
    }
}

void QwenEventHandler::responseDone(const QJsonObject& event)
{
    const std::optional<QJsonObject> response = objectMember(event, QLatin1StringView("response"));
    const std::optional<QString> responseID
        = response ? stringMember(*response, QLatin1StringView("id")) : std::nullopt;
    if (!responseID)
        return;
    const QString status = stringMember(*response, QLatin1StringView("status")).value_or(QStringLiteral("unknown"));
    if (!diagnose(QStringLiteral("response_done"), { { "response_id", *responseID }, { "status", status } }))
        return;

    // Copied out before the removal below, since the value must outlive its map entry.
    const std::optional<QString> pending = m_pendingFinalByResponse.contains(*responseID)
        ? std::optional<QString>(m_pendingFinalByResponse.value(*responseID))
        : std::nullopt;
    // Removed first: whatever the final emission's callback does, the response is no longer pending.
    m_pendingFinalByResponse.remove(*responseID);
    // Only a completed response emits a final sentence; other statuses are just forgotten, and
    // "failed" also fails the connection.
    if (status == u"completed") {
        QString text;
        // The 3.8 tier prefers the done text, then the accumulated deltas, then the response
        // output; the standard tier uses the pending text unless it is empty.
        if (m_tier == Tier::speakerDetection) {
            if (pending)
                text = *pending;
            else if (m_targetByResponse.contains(*responseID))
                text = m_targetByResponse.value(*responseID);
            else
                text = responseText(*response);
        } else {
            text = pending && !pending->isEmpty() ? *pending : responseText(*response);
        }
        // Taken before emitTarget, whose callback may destroy the handler; in that case
        // forgetResponse and the failure report must not run.
        std::weak_ptr<char> life = m_life;
        emitTarget(*responseID, text, true);
        if (life.expired())
            return;
    }
    forgetResponse(*responseID);
    if (status == u"failed")
        m_owner.reportFailure(responseFailedMessage);
}

void QwenEventHandler::transcriptionFailed(const QJsonObject& event)
{
    const std::optional<QJsonObject> error = objectMember(event, QLatin1StringView("error"));
    // A missing error object or code gives "unknown"; a transcription failure is only diagnosed
    // and never ends the connection.
    const QString code = (error ? stringMember(*error, QLatin1StringView("code")) : std::nullopt).value_or(QStringLiteral("unknown"));
    diagnose(QStringLiteral("source_transcription_failed"), { { "code", code } });
}

void QwenEventHandler::serviceError(const QJsonObject& event)
{
    const std::optional<QJsonObject> error = objectMember(event, QLatin1StringView("error"));
    const QString code = (error ? stringMember(*error, QLatin1StringView("code")) : std::nullopt).value_or(QStringLiteral("unknown"));
    // Stored before reportFailure, so the code is already set while the failure is being handled.
    m_lastProviderCode = code;
    m_owner.reportFailure(serviceErrorPrefix + code);
}

bool QwenEventHandler::reportDetectedLanguage(const QJsonObject& event)
{
    // No language, or an empty one, is not a failure: returning true lets the caller go on.
    const std::optional<QString> language = stringMember(event, QLatin1StringView("language"));
    if (!language || language->isEmpty())
        return true;
    return diagnose(QStringLiteral("detected_source_language"), { { "language", *language } });
}

void QwenEventHandler::finishSession()
{
    // The owner is marked closed first; closeNormally runs only when the handler survived the
    // closed event's callback.
    m_owner.markClosed();
    if (!deliverEvent(TranslationEvent::closed()))
        return;
    m_owner.closeNormally();
}

void QwenEventHandler::emitTarget(const QString& responseID, const QString& text, bool final)
{
    // Blank text, empty included, is neither stored nor emitted, so it cannot overwrite
    // accumulated text.
    if (isBlank(text))
        return;
    // Assigns a time when response.created never came for this ID.
    assignMediaTime(responseID);
    m_targetByResponse.insert(responseID, text);
    // Start and end share the response's one media time; the 0 default is not reached, because
    // assignMediaTime has just ensured an entry.
    const int64_t mediaTime = m_responseMediaTime.value(responseID, 0);

    // The speaker stays empty unless every link in the chain exists, and only the 3.8 tier's
    // handler fills these maps.
    std::optional<int64_t> speaker;
    const auto targetItem = m_targetItemByResponse.constFind(responseID);
    if (targetItem != m_targetItemByResponse.cend()) {
        const auto sourceItem = m_sourceItemByTargetItem.constFind(*targetItem);
        if (sourceItem != m_sourceItemByTargetItem.cend()) {
            const auto found = m_speakerBySourceItem.constFind(*sourceItem);
            if (found != m_speakerBySourceItem.cend())
                speaker = *found;
        }
    }

    TranslationSentence sentence;
    sentence.id = responseID;
    sentence.targetText = text;
    sentence.startTime = mediaTime;
    sentence.endTime = mediaTime;
    sentence.isFinal = final;
    sentence.speakerID = speaker;
    sentence.receivedUptime = m_owner.uptime();
    deliverEvent(TranslationEvent::makeSentence(std::move(sentence)));
}

void QwenEventHandler::forgetResponse(const QString& responseID)
{
    // The source text and speaker entries of the source item stay behind until bounding clears
    // them.
    m_targetByResponse.remove(responseID);
    // The media time stays (bounded with the other maps): a late event of a finished response revises
    // its subtitle at the date it was given.
    const auto targetItem = m_targetItemByResponse.constFind(responseID);
    if (targetItem != m_targetItemByResponse.cend()) {
        m_sourceItemByTargetItem.remove(*targetItem);
        m_targetItemByResponse.erase(targetItem);
    }
}

qsizetype QwenEventHandler::trackedEntryCount() const
{
    return m_sourceByItem.size() + m_sourceItemByTargetItem.size() + m_targetItemByResponse.size()
        + m_targetByResponse.size() + m_pendingFinalByResponse.size() + m_speakerBySourceItem.size()
        + m_responseMediaTime.size();
}

void QwenEventHandler::boundTrackedEntries()
{
    const auto bound = [](auto& map) {
        // A map is cleared whole rather than trimmed: at 513 entries it drops to 0, losing the
        // links of items still in progress.
        if (map.size() > maximumTrackedEntries)
            map.clear();
    };
    bound(m_sourceByItem);
    bound(m_sourceItemByTargetItem);
    bound(m_targetItemByResponse);
    bound(m_targetByResponse);
    bound(m_pendingFinalByResponse);
    bound(m_speakerBySourceItem);
    bound(m_responseMediaTime);
}

void QwenEventHandler::assignMediaTime(const QString& responseID)
{
    if (m_responseMediaTime.contains(responseID))
        return;
    // Sent bytes divided by 32 give the milliseconds of audio sent, and the max with last + 1
    // keeps times strictly increasing: with a last time of 2000 and 64000 bytes sent (2000 ms),
    // the time is 2001.
    const int64_t time = std::max(m_lastResponseMediaTime + 1, m_owner.sentBytes() / 32);
    m_responseMediaTime.insert(responseID, time);
    m_lastResponseMediaTime = time;
}

void QwenEventHandler::emitSourceUpdate(const QString& itemID, const QString& text, bool final)
{
    const RealtimeProviderCallbacks* callbacks = m_owner.callbacks();
    // Without an installed source callback the update is dropped.
    if (!callbacks || !callbacks->onSourceUpdate)
        return;
    SourceTranscriptUpdate update;
    update.id = itemID;
    update.text = text;
    update.isFinal = final;
    update.receivedUptime = m_owner.uptime();
    // The callback is copied into a local before the call, so the call does not go through the
    // callbacks object while it runs.
    auto onSourceUpdate = callbacks->onSourceUpdate;
    onSourceUpdate(update);
}

bool QwenEventHandler::deliverEvent(const TranslationEvent& event)
{
    const RealtimeProviderCallbacks* callbacks = m_owner.callbacks();
    // Having no callbacks counts as survival, so callers go on.
    if (!callbacks || !callbacks->onEvent)
        return true;
    // A weak reference to m_life expires if onEvent destroys the handler, which is how the return
    // value tells callers to stop.
    std::weak_ptr<char> life = m_life;
    auto onEvent = callbacks->onEvent;
    onEvent(event);
    return !life.expired();
}

bool QwenEventHandler::diagnose(const QString& name, const QMap<QString, QString>& fields)
{
    const RealtimeProviderCallbacks* callbacks = m_owner.callbacks();
    if (!callbacks || !callbacks->onDiagnostic)
        return true;
    std::weak_ptr<char> life = m_life;
    auto onDiagnostic = callbacks->onDiagnostic;
    onDiagnostic(name, fields);
    return !life.expired();
}

// MARK: Text of events

QString QwenEventHandler::interimText(const QJsonObject& event)
{
    // Either part may be missing: text "Hello" with stash " wor" gives "Hello wor", and both
    // missing give an empty string.
    return stringMember(event, QLatin1StringView("text")).value_or(QString())
        + stringMember(event, QLatin1StringView("stash")).value_or(QString());
}

QString QwenEventHandler::responseText(const QJsonObject& response)
{
    // Searches from the end: the last output item with a non-empty text part wins, and within it
    // the last such part; malformed lists are skipped, and an output with no such part gives an
    // empty string.
    const std::optional<std::vector<QJsonObject>> output = objectListMember(response, QLatin1StringView("output"));
    if (!output)
        return QString();
    for (auto item = output->crbegin(); item != output->crend(); ++item) {
        const std::optional<std::vector<QJsonObject>> content = objectListMember(*item, QLatin1StringView("content"));
        if (!content)
            continue;
        for (auto part = content->crbegin(); part != content->crend(); ++part) {
            const std::optional<QString> text = stringMember(*part, QLatin1StringView("text"));
            if (stringMember(*part, QLatin1StringView("type")) == u"text" && text && !text->isEmpty())
                return *text;
        }
    }
    return QString();
}

} // namespace sonvela
