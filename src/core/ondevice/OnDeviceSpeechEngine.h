#pragma once

#include "core/ondevice/SpeechAnalyzer.h"
#include "core/ondevice/SpeechAudioFormat.h"
#include "core/ondevice/SpeechTranscriber.h"

#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace sonvela {

// What the early preview and the language detector need of the system's on-device speech recognition.
// Asynchronous operations throw the engine's own errors (OnDeviceEngineError) when they fail.
class OnDeviceSpeechEngine {
public:
    // A request to download and install missing speech models.
    class AssetInstallation {
    public:
        virtual ~AssetInstallation() = default;
        virtual QCoro::Task<void> downloadAndInstall() = 0;
    };

    virtual ~OnDeviceSpeechEngine() = default;

    // False when on-device transcription is impossible on this system.
    virtual bool isTranscriberAvailable() const = 0;
    // The supported locale equivalent to the identifier ("en-US"), or none.
    virtual QCoro::Task<std::optional<QString>> supportedLocale(QString identifier) = 0;
    // A transcriber for a supported locale reporting fast and volatile results with the attribute.
    virtual std::shared_ptr<SpeechTranscriber> makeTranscriber(QString locale, SpeechTranscriber::Attribute attribute) = 0;
    // Whether the transcriber's model is installed on the device; nothing is downloaded.
    virtual QCoro::Task<bool> isInstalled(std::shared_ptr<SpeechTranscriber> transcriber) = 0;
    // An installation request when the transcriber's model is missing, none when it is installed.
    virtual QCoro::Task<std::shared_ptr<AssetInstallation>> installationRequest(std::shared_ptr<SpeechTranscriber> transcriber) = 0;
    // The input format suited to all the modules, or none.
    virtual QCoro::Task<std::optional<SpeechAudioFormat>> bestAvailableAudioFormat(
        std::vector<std::shared_ptr<SpeechTranscriber>> modules) = 0;
    // An analyzer over the modules, not yet started.
    virtual std::shared_ptr<SpeechAnalyzer> makeAnalyzer(std::vector<std::shared_ptr<SpeechTranscriber>> modules) = 0;
};

} // namespace sonvela
