// The provider connection: configuration, authentication, the connect itself and the provider's reports.

#include "app/session/SessionController.h"

#include "app/model/AppModel.h"
#include "core/account/AccountCancellation.h"
#include "core/account/AccountError.h"
#include "core/async/MainThread.h"
#include "core/base/CredentialError.h"
#include "core/base/RawValueEnum.h"
#include "core/session/RealtimeProviderError.h"
#include "core/session/TranslationFailure.h"
#include "core/voice/LocalVoiceMonitor.h"

#include <cmath>

namespace sonvela {

namespace {

// Cloud source previews keep at most this many characters, always the newest ones: a 250-character
// update is cut down to its last 180.
constexpr int cloudSourcePreviewLimit = 180;
// The start of the backlog status text. applyBacklogStatus checks for it so that it logs only when
// a backlog begins and clears only a status it set itself.
const QString backlogPrefix = QStringLiteral("音频发送积压");

// Display name used in the ready log line. The sonvela case breaks out of the switch and takes the
// final return, as would any value the switch does not cover.
QString providerName(RealtimeProviderID provider)
{
    switch (provider) {
    case RealtimeProviderID::tencent:
        return QStringLiteral("腾讯云");
    case RealtimeProviderID::alibaba:
        return QStringLiteral("Qwen");
    case RealtimeProviderID::sonvela:
        break;
    }
    return QStringLiteral("Quillory");
}

// The newest `limit` characters of text.
QString lastCharacters(const QString& text, qsizetype limit)
{
    // Example: with limit 180, a 200-character text gives `right(180)`, which drops its first 20
    // characters; a text of 180 or fewer is returned as it is.
    return text.size() <= limit ? text : text.right(limit);
}

} // namespace

// Returns early, with nothing changed, while stopped, while a translator is active, while another
// connect is in progress, or while content recovery waits for a boundary. Every later check
// compares the session's connectingClient against this `client` to find out whether a stop or a
// newer attempt has replaced this one.
QCoro::Task<void> SessionController::connectTranslator()
{
    assertMainThread();
    const QPointer<SessionController> self(this);
    AppModel* model = m_model;
    SessionRuntime& session = model->session();
    if (!model->running() || session.translator || session.connectingClient
        || session.contentRecovery.waitingForBoundary())
        co_return;
    const RealtimeProviderID provider = model->provider();
    SourceLanguage language = model->sourceLanguage();
    // Tencent needs a concrete English, Japanese or Korean source. Automatic falls back to the
    // detected language. Any other case returns before connectingClient is set, so no attempt is
    // recorded.
    if (provider == RealtimeProviderID::tencent) {
        const std::optional<SourceLanguage> chosen
            = language != SourceLanguage::automatic ? std::optional(language) : model->detectedLanguage();
        if (!chosen
            || (*chosen != SourceLanguage::english && *chosen != SourceLanguage::japanese
                && *chosen != SourceLanguage::korean))
            co_return;
        language = *chosen;
    }

    const QString modelID = model->currentModelID();
    // The client takes the connecting slot before the first co_await, so a second call arriving
    // during this connect stops at the guard above.
    const std::shared_ptr<RealtimeTranslationProvider> client = session.providerFactory(provider, modelID);
    session.connectingClient = client;
    session.healthConnectionIndex += 1;
    session.translationHealth.beginConnection(uptime(), provider == RealtimeProviderID::sonvela);
    // The on-device voice monitor is reset and prepared again for each new connection.
    if (session.localVoice) {
        session.localVoice->reset();
        session.localVoice->prepare();
    }
    updateTranslationActivity();
    model->setStatus(QStringLiteral("正在连接翻译…"));
    traceEvent(QStringLiteral("translation_connect_started"),
        { { QStringLiteral("source_language"), rawValue(language) }, { QStringLiteral("provider"), rawValue(provider) },
            { QStringLiteral("translation_model"), modelID } });

    // Exceptions are captured instead of handled inside the try, so that whether `self` survived
    // the awaits is checked once, after it.
    std::exception_ptr failure;
    try {
        RealtimeProviderConfiguration configuration;
        configuration.sourceLanguage = language;
        configuration.targetLanguage = rawValue(model->effectiveTargetLanguage());
        configuration.modelID = modelID;
        // A validation authentication, when set, overrides the credentials of whichever provider
        // is chosen.
        if (session.validationAuthentication) {
            configuration.authentication = *session.validationAuthentication;
        } else if (provider == RealtimeProviderID::tencent) {
            configuration.authentication.value = RealtimeProviderAuthentication::Tencent {
                model->appID().trimmed(), model->secretID().trimmed(), model->secretKey().trimmed() };
        } else if (provider == RealtimeProviderID::alibaba) {
            const std::optional<QwenCredentials>& credentials = model->qwenCredentials();
            // Missing Qwen credentials throw a CredentialError into the failure path below, which
            // ends in handleTranslationFailure with the described error.
            if (!credentials)
                throw CredentialError::message(QStringLiteral("Qwen 凭证尚未从密钥环读取"));
            configuration.authentication.value
                = RealtimeProviderAuthentication::Alibaba { credentials->apiKey, credentials->workspaceID, credentials->region };
        } else {
            // Without an account flow the sonvela provider cannot authenticate, so a
            // session-expired error goes down the same failure path.
            if (!m_options.account)
                throw AccountError::sessionExpired();
            // The account is held by a local shared_ptr for the length of the token await.
            const std::shared_ptr<SessionAccountFlow> account = m_options.account;
            const QString token = co_await account->validAccessToken(CancellationToken());
            // A stop or a newer attempt during the token fetch: no connection is opened for it.
            if (!self || !self->m_model || self->m_model->session().connectingClient != client)
                co_return;
            configuration.authentication.value = RealtimeProviderAuthentication::Sonvela { token, account->baseURL() };
        }
        // Callbacks are built before connect, so reports that arrive during the connect resolve to
        // the connecting role.
        RealtimeProviderCallbacks callbacks = makeCallbacks(client, language);
        co_await client->connect(std::move(configuration), std::move(callbacks));
    } catch (...) {
        failure = std::current_exception();
    }
    // The controller is gone. A client that connected is cancelled, because no slot will hold it;
    // a failed client is left as it is.
    if (!self || !self->m_model) {
        if (!failure)
            client->cancel();
        co_return;
    }
    SessionRuntime& current = self->m_model->session();
    if (failure) {
        // A token the account client dropped is no result: the attempt ends without a failure.
        bool dropped = false;
        // Rethrowing is how the captured exception's type is tested.
        try {
            std::rethrow_exception(failure);
        } catch (const AccountCancellation&) {
            dropped = true;
        } catch (...) {
        }
        if (dropped) {
            if (current.connectingClient == client)
                current.connectingClient.reset();
            self->updateTranslationActivity();
            co_return;
        }
        // A failure is reported only while running and only if this client is still in the slot.
        // onFailure may already have reset the slot and reported the same failure, so the thrown
        // copy is dropped here.
        if (self->m_model->running() && current.connectingClient == client) {
            current.connectingClient.reset();
            self->handleTranslationFailure(describeError(failure));
        }
        co_return;
    }
    // The connect succeeded, but the session stopped or a newer attempt took the slot, so this
    // connection is cancelled.
    if (!self->m_model->running() || current.connectingClient != client) {
        client->cancel();
        co_return;
    }

    current.connectingClient.reset();
    current.translator = client;
    current.contentRecoveryVisible = false;
    current.translationHealth.connected(self->uptime());
    self->updateTranslationActivity();
    // Each connection gets a new upper-case UUID without braces. Sentence keys are prefixed with
    // it, so ids reused by a new provider session do not collide in the timeline or the history.
    current.subtitleSessionID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (current.preserveFinalsOnReconnect)
        current.timeline.beginSessionKeepingFinals();
    else
        current.timeline.reset();
    // preserveFinalsOnReconnect applies to one connection only and is cleared once it has been
    // used.
    current.preserveFinalsOnReconnect = false;
    self->publishSubtitles();

    // Byte counts become milliseconds at 32 bytes per millisecond: 64000 bytes of pre-roll trace
    // as 2000 ms.
    const double preRollMs = static_cast<double>(current.preRoll.size()) / 32.0;
    const double droppedMs = static_cast<double>(current.preRollDroppedAudioBytes) / 32.0;
    // The buffered pre-roll goes out once. Clearing it and the dropped-byte counter makes the next
    // connection report only its own audio.
    client->sendInitialAudio(current.preRoll);
    current.preRoll.clear();
    current.preRollDroppedAudioBytes = 0;

    AppModel& published = *self->m_model;
    // The status about dropped audio takes precedence over the other two: 48000 dropped bytes give
    // 1500 ms, shown as "1.5" seconds.
    if (droppedMs > 0) {
        published.setStatus(QStringLiteral("翻译已开始；连接期间约 ") + QString::number(droppedMs / 1000.0, 'f', 1)
            + QStringLiteral(" 秒音频未送出"));
    } else if (published.source() == AudioSource::chrome) {
        published.setStatus(QStringLiteral("正在翻译；请在 Chrome 播放") + displayName(language) + QStringLiteral("视频"));
    } else {
        published.setStatus(QStringLiteral("正在翻译") + displayName(language) + QStringLiteral("音频"));
    }
    self->log(QStringLiteral("翻译会话已就绪（") + displayName(language) + QStringLiteral(" → ") + self->targetLanguageName()
        + QStringLiteral("，") + providerName(provider) + QStringLiteral("／") + modelID + QStringLiteral("）"));
    self->traceEvent(QStringLiteral("translation_session_ready"),
        { { QStringLiteral("source_language"), rawValue(language) },
            { QStringLiteral("target_language"), rawValue(published.effectiveTargetLanguage()) },
            { QStringLiteral("provider"), rawValue(provider) }, { QStringLiteral("translation_model"), modelID },
            { QStringLiteral("pre_roll_audio_ms"), preRollMs }, { QStringLiteral("pre_roll_dropped_audio_ms"), droppedMs } });
}

// Callbacks capture a QPointer and a weak_ptr, so they keep neither the controller nor the
// provider alive. Each report does nothing once either one is gone.
RealtimeProviderCallbacks SessionController::makeCallbacks(const std::shared_ptr<RealtimeTranslationProvider>& provider,
    SourceLanguage language)
{
    // Every report resolves the controller and the provider, then the provider's role by identity.
    enum class Role { none, connecting, active, pausing };
    struct Context {
        QPointer<SessionController> self;
        std::weak_ptr<RealtimeTranslationProvider> provider;

        // The role is found by comparing the provider's identity against the translator,
        // connecting and pausing slots, in that order. A provider found in none of them is stale,
        // and every callback ignores its reports.
        std::pair<SessionController*, Role> resolve() const
        {
            const std::shared_ptr<RealtimeTranslationProvider> object = provider.lock();
            if (!self || !self->m_model || !object)
                return { nullptr, Role::none };
            const SessionRuntime& session = self->m_model->session();
            if (session.translator == object)
                return { self.data(), Role::active };
            if (session.connectingClient == object)
                return { self.data(), Role::connecting };
            if (session.pausingTranslator == object)
                return { self.data(), Role::pausing };
            return { self.data(), Role::none };
        }
    };
    const Context context { QPointer<SessionController>(this), provider };

    RealtimeProviderCallbacks callbacks;
    // A connected event is logged only for the active or connecting provider. Other events from a
    // connecting provider are dropped. A closed event ends a pause if the provider is pausing and
    // counts as a failure if it is active. A sentence is always handled, but it may issue a
    // receipt only from the active provider while running, so sentences drained during a pause
    // show without one.
    callbacks.onEvent = [context](const TranslationEvent& event) {
        const auto [self, role] = context.resolve();
        if (!self || role == Role::none)
            return;
        if (event.kind() == TranslationEvent::Kind::connected) {
            if (role == Role::active || role == Role::connecting)
                self->handleTranslationEvent(event, false);
            return;
        }
        if (role == Role::connecting)
            return;
        if (event.kind() == TranslationEvent::Kind::closed) {
            if (role == Role::pausing) {
                // The draining provider closed by itself: the server confirmed the end of the pause.
                const std::shared_ptr<RealtimeTranslationProvider> object = context.provider.lock();
                self->traceEvent(QStringLiteral("translation_pause_provider_closed"),
                    { { QStringLiteral("pending_audio_ms"), object->queueSnapshot().pendingMs() } });
                self->finishSilencePause(object, true);
            } else {
                self->handleTranslationFailure(QStringLiteral("翻译连接中断，请重试"));
            }
            return;
        }
        self->handleTranslationEvent(event, self->m_model->running() && role == Role::active);
    };
    // A failure from a pausing provider ends the pause as unsuccessful, except for the
    // content-recovery blocked message, which falls through to the general failure handling.
    callbacks.onFailure = [context](const QString& message) {
        const auto [self, role] = context.resolve();
        if (!self || role == Role::none)
            return;
        SessionRuntime& session = self->m_model->session();
        if (role == Role::pausing && message != ContentRecoveryGate::blockedMessage.toString()) {
            const std::shared_ptr<RealtimeTranslationProvider> object = context.provider.lock();
            self->traceEvent(QStringLiteral("translation_pause_drain_failure"),
                { { QStringLiteral("pending_audio_ms"), object->queueSnapshot().pendingMs() } });
            self->finishSilencePause(object, false);
            return;
        }
        // A provider may report the failure of its connect here and throw it from connect as well: the
        // connecting client leaves its slot now, so the thrown copy is dropped.
        if (role == Role::connecting)
            session.connectingClient.reset();
        self->handleTranslationFailure(message);
    };
    // Trace fields name the byte count as cumulative. Only the active provider feeds translation
    // health, while a pausing provider is still traced.
    callbacks.onAudioSent = [context](int64_t bytes) {
        const auto [self, role] = context.resolve();
        if (!self || (role != Role::active && role != Role::pausing))
            return;
        if (role == Role::active)
            self->m_model->session().translationHealth.audioSent(bytes, self->uptime());
        if (self->tracing())
            self->traceEvent(QStringLiteral("translation_audio_sent"),
                { { QStringLiteral("cumulative_audio_ms"), static_cast<double>(bytes) / 32.0 } });
    };
    // `language` is captured when the callbacks are built, so the backlog status keeps naming this
    // connection's source language. Only the active provider changes the status.
    callbacks.onQueueStatus = [context, language](const AudioQueueSnapshot& snapshot) {
        const auto [self, role] = context.resolve();
        if (!self || (role != Role::active && role != Role::pausing))
            return;
        if (self->tracing()) {
            QVariantMap fields { { QStringLiteral("accepted_audio_ms"), static_cast<double>(snapshot.acceptedBytes) / 32.0 },
                { QStringLiteral("sent_audio_ms"), static_cast<double>(snapshot.sentBytes) / 32.0 },
                { QStringLiteral("pending_audio_ms"), snapshot.pendingMs() } };
            if (snapshot.lastSendCallMs)
                fields.insert(QStringLiteral("last_send_call_ms"), *snapshot.lastSendCallMs);
            self->traceEvent(QStringLiteral("translation_audio_queue"), fields);
        }
        if (role == Role::active)
            self->applyBacklogStatus(snapshot.pendingMs(), language);
    };
    // Tencent source updates are ignored. Other providers replace the cloud preview with the tail
    // of the update and republish.
    callbacks.onSourceUpdate = [context](const SourceTranscriptUpdate& update) {
        const auto [self, role] = context.resolve();
        if (!self || (role != Role::active && role != Role::pausing))
            return;
        if (self->m_model->provider() == RealtimeProviderID::tencent)
            return;
        self->m_model->session().cloudSourcePreview = lastCharacters(update.text, cloudSourcePreviewLimit);
        self->publishSubtitles();
    };
    // The latency callback exists only if latency debugging was enabled when these callbacks were
    // built. Turning debugging on later does not add it to a provider that is already connected.
    if (m_model->latencyDebugEnabled()) {
        callbacks.onLatencyResult = [context](const LatencyProviderObservation& observation) {
            const auto [self, role] = context.resolve();
            if (!self || (role != Role::active && role != Role::pausing))
                return;
            self->m_model->latencyMonitor().received(observation);
            self->traceEvent(QStringLiteral("latency_provider_result"),
                { { QStringLiteral("sentence_id"), observation.id },
                    { QStringLiteral("provider_start_time"), static_cast<qint64>(observation.providerStartMs) },
                    { QStringLiteral("provider_end_time"), static_cast<qint64>(observation.providerEndMs) },
                    { QStringLiteral("is_final"), observation.isFinal }, { QStringLiteral("has_source"), observation.hasSource },
                    { QStringLiteral("has_target"), observation.hasTarget },
                    { QStringLiteral("receive_uptime_ms"),
                        static_cast<qint64>(std::llround(observation.receivedUptime * 1000.0)) } });
        };
    }
    // Only non-Tencent providers on automatic source language may set the detected language, and
    // an "automatic" value is ignored. Every diagnostic is traced under a "qwen_" prefix.
    callbacks.onDiagnostic = [context](const QString& name, const QMap<QString, QString>& fields) {
        const auto [self, role] = context.resolve();
        if (!self || role == Role::none)
            return;
        AppModel& model = *self->m_model;
        if (name == QStringLiteral("detected_source_language") && model.provider() != RealtimeProviderID::tencent
            && model.sourceLanguage() == SourceLanguage::automatic) {
            const std::optional<SourceLanguage> detected = fromRawValue<SourceLanguage>(fields.value(QStringLiteral("language")));
            if (detected && *detected != SourceLanguage::automatic)
                model.setDetectedLanguage(detected);
        }
        QVariantMap traced;
        for (auto it = fields.begin(); it != fields.end(); ++it)
            traced.insert(it.key(), it.value());
        self->traceEvent(QStringLiteral("qwen_") + name, traced);
    };
    // Server progress counts toward translation health only for the active provider.
    callbacks.onRelayProgress = [context](int64_t milliseconds) {
        const auto [self, role] = context.resolve();
        if (!self || role != Role::active)
            return;
        self->m_model->session().translationHealth.serverProgress(milliseconds, self->uptime());
    };
    return callbacks;
}

// The thresholds give hysteresis: a backlog is shown from 2500 ms and cleared only below 1000 ms.
// For example, 3200 ms shows "约 3.2 秒", a later 1800 ms leaves that status as it is, and 900 ms
// restores the translating status, but only if the backlog status is still the one showing.
void SessionController::applyBacklogStatus(double pendingMs, SourceLanguage language)
{
    AppModel& model = *m_model;
    if (pendingMs >= 2500) {
        if (!model.status().startsWith(backlogPrefix))
            log(QStringLiteral("音频发送已积压；字幕可能延迟"));
        model.setStatus(QStringLiteral("音频发送积压约 ") + QString::number(pendingMs / 1000.0, 'f', 1)
            + QStringLiteral(" 秒；字幕可能延迟"));
    } else if (pendingMs < 1000 && model.status().startsWith(backlogPrefix)) {
        model.setStatus(QStringLiteral("正在翻译") + displayName(language) + QStringLiteral("音频"));
    }
}

} // namespace sonvela
