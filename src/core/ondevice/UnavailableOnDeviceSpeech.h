#pragma once

#include "core/ondevice/OnDeviceSpeechEngine.h"
#include "core/ondevice/OnDeviceTranslationEngine.h"

namespace sonvela {

// The on-device speech and translation of this desktop: there is no system speech recogniser or
// on-device translator, so both say so truthfully (transcription unavailable, nothing installed) and
// the early preview and language detection take their unavailable paths.
class UnavailableOnDeviceSpeech : public OnDeviceSpeechEngine {
public:
    bool isTranscriberAvailable() const override { return false; }
    QCoro::Task<std::optional<QString>> supportedLocale(QString identifier) override;
    std::shared_ptr<SpeechTranscriber> makeTranscriber(QString locale, SpeechTranscriber::Attribute attribute) override;
    QCoro::Task<bool> isInstalled(std::shared_ptr<SpeechTranscriber> transcriber) override;
    QCoro::Task<std::shared_ptr<AssetInstallation>> installationRequest(std::shared_ptr<SpeechTranscriber> transcriber) override;
    QCoro::Task<std::optional<SpeechAudioFormat>> bestAvailableAudioFormat(
        std::vector<std::shared_ptr<SpeechTranscriber>> modules) override;
    std::shared_ptr<SpeechAnalyzer> makeAnalyzer(std::vector<std::shared_ptr<SpeechTranscriber>> modules) override;
};

class UnavailableOnDeviceTranslation : public OnDeviceTranslationEngine {
public:
    QCoro::Task<bool> isInstalled(QString source, QString target) override;
    std::shared_ptr<Session> makeSession(QString source, QString target) override;
};

} // namespace sonvela
