#pragma once

#include "core/async/TaskSpawner.h"
#include "core/ondevice/EarlyPreviewSession.h"
#include "core/ondevice/OnDeviceSpeechEngine.h"
#include "core/ondevice/OnDeviceTranslationEngine.h"

#include <QObject>
#include <cstdint>
#include <memory>
#include <optional>

namespace sonvela {

// The early preview over the on-device engines: takes the first volatile phrase of English, Japanese or
// Korean speech and translates it into Simplified Chinese, once per run. Main thread only; one object
// per attempt. Every cancel() increments the generation, so anything an earlier run still delivers is
// ignored.
class EarlyChinesePreview : public QObject, public EarlyPreviewSession {
    Q_OBJECT

public:
    EarlyChinesePreview(std::shared_ptr<OnDeviceSpeechEngine> speech,
        std::shared_ptr<OnDeviceTranslationEngine> translation, QObject* parent = nullptr);

    QCoro::Task<void> start(SourceLanguage language, std::function<void(QString)> onSource,
        std::function<void(QString)> onTarget, std::function<void(QString)> onFailure) override;
    void appendAudio(const QByteArray& pcm) override;
    void cancel() override;

    int64_t generation() const { return m_generation; }
    bool didSelectFirstSource() const { return m_didSelectFirstSource; }
    // Whether audio is accepted (a run is past its preparation).
    bool isRunning() const { return m_continuation != nullptr; }

    // The speech locale and warm-up text per source language; none for unsupported languages.
    struct LanguageSetup {
        QString locale;
        QString warmUpText;
    };
    static std::optional<LanguageSetup> setup(SourceLanguage language);
    static inline const QString targetLanguage = QStringLiteral("zh-Hans");

private:
    struct Run {
        int64_t generation = 0;
        std::shared_ptr<SpeechTranscriber> transcriber;
        std::shared_ptr<OnDeviceTranslationEngine::Session> session;
        std::function<void(QString)> onSource;
        std::function<void(QString)> onTarget;
        std::function<void(QString)> onFailure;
    };
    static QCoro::Task<void> readResults(QPointer<EarlyChinesePreview> preview, Run run, CancellationToken token);

    std::shared_ptr<OnDeviceSpeechEngine> m_speech;
    std::shared_ptr<OnDeviceTranslationEngine> m_translation;

    std::shared_ptr<SpeechAnalyzer> m_analyzer;
    std::shared_ptr<SpeechAnalyzerInput> m_continuation;
    TaskHandle m_resultTask;
    std::optional<SpeechAudioFormat> m_format;
    int64_t m_generation = 0;
    bool m_didSelectFirstSource = false;
};

} // namespace sonvela
