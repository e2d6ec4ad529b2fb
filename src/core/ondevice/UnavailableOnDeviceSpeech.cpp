/*
 * Implements the speech and translation engines for a system with neither: the query calls answer
 * no locale, nothing installed and no audio format, while the calls that would build a
 * transcriber, an installation request, an analyzer or a translation session throw
 * OnDeviceEngineError.
 */
#include "core/ondevice/UnavailableOnDeviceSpeech.h"

#include "core/ondevice/OnDeviceEngineError.h"

namespace sonvela {

namespace {

// The one message used by every throwing speech-engine call.
const QString kNoRecogniser = QStringLiteral("no on-device speech recogniser on this system");

} // namespace

QCoro::Task<std::optional<QString>> UnavailableOnDeviceSpeech::supportedLocale(QString)
{
    // No identifier maps to a locale, so callers stop here and never ask for a transcriber.
    co_return std::nullopt;
}

std::shared_ptr<SpeechTranscriber> UnavailableOnDeviceSpeech::makeTranscriber(QString, SpeechTranscriber::Attribute)
{
    // Never reached: no locale is supported, and the callers stop there.
    throw OnDeviceEngineError(kNoRecogniser);
}

QCoro::Task<bool> UnavailableOnDeviceSpeech::isInstalled(std::shared_ptr<SpeechTranscriber>)
{
    co_return false;
}

QCoro::Task<std::shared_ptr<OnDeviceSpeechEngine::AssetInstallation>> UnavailableOnDeviceSpeech::installationRequest(
    std::shared_ptr<SpeechTranscriber>)
{
    throw OnDeviceEngineError(kNoRecogniser);
    // The co_return makes this function a coroutine, so the error is delivered through the
    // returned task instead of being thrown by the call itself.
    co_return std::shared_ptr<AssetInstallation>();
}

QCoro::Task<std::optional<SpeechAudioFormat>> UnavailableOnDeviceSpeech::bestAvailableAudioFormat(
    std::vector<std::shared_ptr<SpeechTranscriber>>)
{
    co_return std::nullopt;
}

std::shared_ptr<SpeechAnalyzer> UnavailableOnDeviceSpeech::makeAnalyzer(std::vector<std::shared_ptr<SpeechTranscriber>>)
{
    throw OnDeviceEngineError(kNoRecogniser);
}

QCoro::Task<bool> UnavailableOnDeviceTranslation::isInstalled(QString, QString)
{
    co_return false;
}

std::shared_ptr<OnDeviceTranslationEngine::Session> UnavailableOnDeviceTranslation::makeSession(QString, QString)
{
    // The translation side has its own message, thrown for any language pair.
    throw OnDeviceEngineError(QStringLiteral("no on-device translator on this system"));
}

} // namespace sonvela
