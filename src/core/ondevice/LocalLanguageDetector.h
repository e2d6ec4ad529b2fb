#pragma once

#include "core/async/TaskSpawner.h"
#include "core/ondevice/LanguageDetectionSession.h"
#include "core/ondevice/OnDeviceSpeechEngine.h"
#include "core/ondevice/TextLanguageRecognizer.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace sonvela {

// Decides on the device whether speech is English, Japanese or Korean: three transcribers, one per
// language, listen to the first 4 s of speech; the most confident one wins when it is confident
// enough, clearly ahead, and its text passes the text classification as the same language. Main thread
// only. Every cancel() increments the generation, so a cancelled run's late results are ignored.
class LocalLanguageDetector : public QObject, public LanguageDetectionSession {
    Q_OBJECT

public:
    struct Locale {
        QString code;
        QString identifier;
    };
    // In this order.
    static const std::vector<Locale>& locales();

    static constexpr int64_t analysedFrames = 64000;
    static constexpr double minimumConfidence = 0.8;
    static constexpr double minimumLead = 0.08;

    LocalLanguageDetector(std::shared_ptr<OnDeviceSpeechEngine> engine,
        std::shared_ptr<const TextLanguageRecognizer> recognizer, QObject* parent = nullptr);

    // Makes sure the three locales' speech models are on the device, installing them if needed. All
    // callers with the same engine share one preparation: a running one is joined, a successful one
    // returns at once, a failed one is tried again by the next call. Throws a DetectorError or the
    // engine's error.
    static QCoro::Task<void> prepareAssets(std::shared_ptr<OnDeviceSpeechEngine> engine);

    QCoro::Task<void> start(std::function<void(LocalLanguageCandidate)> onCandidate,
        std::function<void(std::exception_ptr)> onFailure) override;
    void appendAudio(const QByteArray& pcm) override;
    void cancel() override;

    int64_t generation() const { return m_generation; }
    int64_t sampledFrames() const { return m_sampledFrames; }
    bool isInputClosed() const { return m_inputClosed; }
    bool isListening() const { return m_continuation != nullptr; }

private:
    struct Accumulated {
        QString text;
        double bestConfidence = 0;
    };

    static QCoro::Task<void> readResults(QPointer<LocalLanguageDetector> detector, QString code,
        std::shared_ptr<SpeechTranscriber> transcriber, int64_t runGeneration, CancellationToken token);
    void emitOutcomeIfReady();
    void reportFailure(std::exception_ptr error);

    std::shared_ptr<OnDeviceSpeechEngine> m_engine;
    std::shared_ptr<const TextLanguageRecognizer> m_recognizer;

    std::shared_ptr<SpeechAnalyzer> m_analyzer;
    std::shared_ptr<SpeechAnalyzerInput> m_continuation;
    std::vector<TaskHandle> m_resultTasks;
    std::optional<SpeechAudioFormat> m_audioFormat;
    int64_t m_generation = 0;
    // Per language code, in the order the languages first produced text.
    std::vector<std::pair<QString, Accumulated>> m_accumulated;
    QSet<QString> m_finishedLocales;
    bool m_didEmitOutcome = false;
    int64_t m_sampledFrames = 0;
    bool m_inputClosed = false;
    std::function<void(LocalLanguageCandidate)> m_candidateHandler;
    std::function<void(std::exception_ptr)> m_failureHandler;
};

} // namespace sonvela
