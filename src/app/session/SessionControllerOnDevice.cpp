// The on-device early preview and spoken-language detection of Tencent sessions.

#include "app/session/SessionController.h"

#include "app/model/AppModel.h"
#include "app/session/SessionSlots.h"
#include "core/async/TaskSpawner.h"
#include "core/base/RawValueEnum.h"
#include "core/base/TextMeasures.h"
#include "core/ondevice/DetectorError.h"
#include "core/ondevice/EarlyChinesePreview.h"
#include "core/ondevice/EarlyPreviewSession.h"
#include "core/ondevice/LanguageDetectionSession.h"
#include "core/ondevice/LocalLanguageCandidate.h"
#include "core/ondevice/LocalLanguageDetector.h"
#include "core/ondevice/OnDeviceEngineError.h"
#include "core/ondevice/UnavailableOnDeviceSpeech.h"
#include "core/session/SourceLanguage.h"

#include <cmath>
#include <functional>

namespace sonvela {

namespace {

constexpr int detectionPreviewLimit = 140;

// This desktop's on-device speech: no recogniser, no translator.
std::shared_ptr<UnavailableOnDeviceSpeech> defaultSpeech()
{
    static const auto speech = std::make_shared<UnavailableOnDeviceSpeech>();
    return speech;
}

// The text identifier of the default detector. This desktop's speech engine never recognises any text,
// so there is never a text to judge: every text is of no known language.
class NoTextLanguageRecognizer : public TextLanguageRecognizer {
public:
    std::vector<Hypothesis> hypotheses(const QString&, int) const override { return {}; }
};

bool isCurrentPreview(const QPointer<SessionController>& self, AppModel* model,
    const std::weak_ptr<EarlyPreviewSession>& weakPreview)
{
    const std::shared_ptr<EarlyPreviewSession> preview = weakPreview.lock();
    if (!self || !model || !preview)
        return false;
    const SessionRuntime& session = model->session();
    return session.earlyPreview == preview || session.connectingEarlyPreview == preview;
}

bool isCurrentDetector(const QPointer<SessionController>& self, AppModel* model,
    const std::weak_ptr<LanguageDetectionSession>& weakDetector)
{
    const std::shared_ptr<LanguageDetectionSession> detector = weakDetector.lock();
    if (!self || !model || !detector)
        return false;
    const SessionRuntime& session = model->session();
    return session.detector == detector || session.connectingDetector == detector;
}

bool isUncertain(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const DetectorError& detectorError) {
        return detectorError.kind() == DetectorError::Kind::uncertain;
    } catch (...) {
        return false;
    }
}

} // namespace

bool SessionController::onDeviceSpeechAvailable() const
{
    if (m_options.onDeviceSpeechAvailable)
        return m_options.onDeviceSpeechAvailable();
    return defaultSpeech()->isTranscriberAvailable();
}

QCoro::Task<void> SessionController::prepareDetectionAssets() const
{
    if (m_options.prepareDetectionAssets)
        return m_options.prepareDetectionAssets();
    return LocalLanguageDetector::prepareAssets(defaultSpeech());
}

std::shared_ptr<EarlyPreviewSession> SessionController::makeEarlyPreview() const
{
    if (m_options.makeEarlyPreview)
        return m_options.makeEarlyPreview();
    return std::make_shared<EarlyChinesePreview>(defaultSpeech(), std::make_shared<UnavailableOnDeviceTranslation>());
}

std::shared_ptr<LanguageDetectionSession> SessionController::makeDetector() const
{
    if (m_options.makeDetector)
        return m_options.makeDetector();
    return std::make_shared<LocalLanguageDetector>(defaultSpeech(), std::make_shared<NoTextLanguageRecognizer>());
}

QCoro::Task<void> SessionController::connectEarlyPreview()
{
    if (!m_model)
        co_return;
    AppModel* model = m_model;
    SessionRuntime& session = model->session();
    const SourceLanguage language = model->sourceLanguage();
    if (!model->running() || model->provider() != RealtimeProviderID::tencent || !session.earlyPreviewEnabled
        || session.tencentTargetSeen || session.earlyPreview || session.connectingEarlyPreview
        || language == SourceLanguage::automatic)
        co_return;
    if (!onDeviceSpeechAvailable()) {
        traceEvent(QStringLiteral("early_preview_unavailable"), { { QStringLiteral("reason"), QStringLiteral("macos_version") } });
        co_return;
    }

    const std::shared_ptr<EarlyPreviewSession> preview = makeEarlyPreview();
    session.connectingEarlyPreview = preview;
    traceEvent(QStringLiteral("early_preview_prepare_started"), { { QStringLiteral("language"), rawValue(language) } });

    // The callbacks hold the controller, the model and the preview weakly and act only for the preview
    // that is still the session's. They are std::functions, as the preview takes them: the coroutine's
    // frame (a type with linkage) holds them until then.
    const QPointer<SessionController> self(this);
    const QPointer<AppModel> weakModel(model);
    const std::weak_ptr<EarlyPreviewSession> weakPreview = preview;
    std::function<void(QString)> onSource = [self, weakModel, weakPreview](QString text) {
        if (!isCurrentPreview(self, weakModel, weakPreview) || weakModel->session().tencentTargetSeen)
            return;
        self->traceEvent(QStringLiteral("early_preview_source"), { { QStringLiteral("text"), text } });
    };
    std::function<void(QString)> onTarget = [self, weakModel, weakPreview](QString text) {
        if (!isCurrentPreview(self, weakModel, weakPreview) || !weakModel->running()
            || weakModel->session().tencentTargetSeen)
            return;
        weakModel->session().earlyPreviewText = text;
        self->traceEvent(QStringLiteral("early_preview_target"), { { QStringLiteral("text"), text } });
        self->publishSubtitles();
        if (SubtitlePanelControl* panel = weakModel->overlay())
            panel->orderFront();
    };
    std::function<void(QString)> onFailure = [self, weakModel, weakPreview](QString) {
        if (!isCurrentPreview(self, weakModel, weakPreview))
            return;
        SessionRuntime& runtime = weakModel->session();
        self->traceEvent(QStringLiteral("early_preview_failure"), { { QStringLiteral("phase"), QStringLiteral("recognition_or_translation") } });
        if (const std::shared_ptr<EarlyPreviewSession> failed = weakPreview.lock())
            failed->cancel();
        runtime.earlyPreview.reset();
        runtime.connectingEarlyPreview.reset();
        runtime.earlyPreviewBuffer.clear();
    };

    std::exception_ptr failure;
    try {
        co_await preview->start(language, std::move(onSource), std::move(onTarget), std::move(onFailure));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !weakModel) {
        preview->cancel();
        co_return;
    }
    SessionRuntime& runtime = weakModel->session();
    if (failure) {
        // The error itself is neither shown nor logged.
        if (runtime.connectingEarlyPreview != preview)
            co_return;
        runtime.connectingEarlyPreview.reset();
        preview->cancel();
        runtime.earlyPreviewBuffer.clear();
        self->traceEvent(QStringLiteral("early_preview_failure"), { { QStringLiteral("phase"), QStringLiteral("prepare_or_start") } });
        co_return;
    }
    if (!weakModel->running() || runtime.connectingEarlyPreview != preview || runtime.tencentTargetSeen) {
        preview->cancel();
        co_return;
    }
    runtime.earlyPreview = std::exchange(runtime.connectingEarlyPreview, nullptr);
    const QByteArray buffered = std::exchange(runtime.earlyPreviewBuffer, QByteArray());
    if (!buffered.isEmpty())
        preview->appendAudio(buffered);
    self->traceEvent(QStringLiteral("early_preview_ready"),
        { { QStringLiteral("buffered_audio_ms"), static_cast<double>(buffered.size()) * 0.03125 } });
}

QCoro::Task<void> SessionController::connectDetector()
{
    if (!m_model)
        co_return;
    AppModel* model = m_model;
    SessionRuntime& session = model->session();
    if (!model->running() || model->provider() != RealtimeProviderID::tencent
        || model->sourceLanguage() != SourceLanguage::automatic || model->detectedLanguage() || session.detectionFailed
        || session.detector || session.connectingDetector)
        co_return;
    if (!onDeviceSpeechAvailable()) {
        failDetection(QStringLiteral("本机不支持自动识别语种；请手动选择语言"));
        co_return;
    }

    const std::shared_ptr<LanguageDetectionSession> detector = makeDetector();
    session.connectingDetector = detector;
    model->setStatus(QStringLiteral("正在准备本机离线语音模型…"));

    const QPointer<SessionController> self(this);
    const QPointer<AppModel> weakModel(model);
    const std::weak_ptr<LanguageDetectionSession> weakDetector = detector;
    // std::functions, as the detector takes them: the coroutine's frame holds them until then.
    std::function<void(LocalLanguageCandidate)> onCandidate = [self, weakModel, weakDetector](LocalLanguageCandidate candidate) {
        if (isCurrentDetector(self, weakModel, weakDetector))
            self->handleDetectionCandidate(candidate);
    };
    std::function<void(std::exception_ptr)> onFailure = [self, weakModel, weakDetector](std::exception_ptr error) {
        if (!isCurrentDetector(self, weakModel, weakDetector))
            return;
        if (isUncertain(error))
            self->retryUncertainSample();
        else
            self->failDetection(QStringLiteral("本机语种识别失败：") + onDeviceErrorDescription(error));
    };

    std::exception_ptr failure;
    try {
        co_await detector->start(std::move(onCandidate), std::move(onFailure));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !weakModel) {
        detector->cancel();
        co_return;
    }
    SessionRuntime& runtime = weakModel->session();
    if (failure) {
        // A start that is no longer the session's only drops its error.
        if (runtime.connectingDetector != detector)
            co_return;
        runtime.connectingDetector.reset();
        detector->cancel();
        self->failDetection(QStringLiteral("本机语种识别失败：") + onDeviceErrorDescription(failure));
        co_return;
    }
    if (!weakModel->running() || runtime.connectingDetector != detector) {
        detector->cancel();
        co_return;
    }
    runtime.detector = std::exchange(runtime.connectingDetector, nullptr);
    if (!runtime.detectionStartedAt)
        runtime.detectionStartedAt = self->now();
    // The detector hears the audio kept so far; the pre-roll stays in place for the provider.
    if (!runtime.preRoll.isEmpty())
        detector->appendAudio(runtime.preRoll);
    weakModel->setStatus(QStringLiteral("正在本机识别英语／日语／韩语…"));
    self->log(QStringLiteral("本机离线语种识别已启动"));
}

void SessionController::handleDetectionCandidate(const LocalLanguageCandidate& candidate)
{
    AppModel& model = *m_model;
    SessionRuntime& session = model.session();
    if (!model.running() || model.provider() != RealtimeProviderID::tencent
        || model.sourceLanguage() != SourceLanguage::automatic || model.detectedLanguage())
        return;
    session.detectionPreview = TextMeasures::lastCharacters(candidate.text, detectionPreviewLimit);
    publishSubtitles();

    const std::optional<SourceLanguage> language = fromRawValue<SourceLanguage>(candidate.code);
    const bool decided = candidate.isFinal && language
        && (*language == SourceLanguage::english || *language == SourceLanguage::japanese || *language == SourceLanguage::korean);
    if (!decided) {
        failDetection(QStringLiteral("无法可靠判断为英语、日语或韩语；请重试或手动选择"));
        return;
    }
    model.setDetectedLanguage(*language);
    cancelDetector();
    session.detectionStartedAt.reset();
    const QString name = displayName(*language);
    model.setStatus(QStringLiteral("已识别为") + name + QStringLiteral("，正在连接实时翻译…"));
    const double percent = std::isfinite(candidate.confidence) ? std::trunc(candidate.confidence * 100.0) : 0.0;
    log(QStringLiteral("本机识别为") + name + QStringLiteral("（置信度 ") + QString::number(static_cast<qint64>(percent))
        + QStringLiteral("%）"));
    const QPointer<SessionController> self(this);
    spawnTask(this, [self](CancellationToken) { return runConnect(self); });
}

void SessionController::retryUncertainSample()
{
    AppModel& model = *m_model;
    SessionRuntime& session = model.session();
    if (!model.running() || session.detectionFailed || model.detectedLanguage())
        return;
    cancelDetector();
    session.preRoll.clear();
    session.preRollDroppedAudioBytes = 0;
    session.hasAudibleAudio = false;
    session.detectionPreview.clear();
    model.setStatus(QStringLiteral("尚未听到清晰人声，继续自动识别…"));
    log(QStringLiteral("本段音频语种不确定；等待下一段语音继续识别"));
}

void SessionController::failDetection(const QString& message)
{
    AppModel& model = *m_model;
    SessionRuntime& session = model.session();
    if (!model.running() || session.detectionFailed)
        return;
    cancelDetector();
    session.detectionFailed = true;
    session.detectionStartedAt.reset();
    model.setStatus(message);
    log(message);
}

void SessionController::cancelDetector()
{
    SessionRuntime& session = m_model->session();
    cancelAndClear(session.detector);
    cancelAndClear(session.connectingDetector);
}

} // namespace sonvela
