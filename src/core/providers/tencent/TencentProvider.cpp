/*
 * Checks a connection's configuration before any network work: the target language must be "zh",
 * the model ID must equal one model's API value, and Tencent credentials must be present. Any
 * failed check throws an unsupported-configuration error with that check's message. The checked
 * values then go to the owned TranslationClient's start, and the audio, queue, stop and cancel
 * calls pass straight to that client.
 */
#include "core/providers/tencent/TencentProvider.h"

#include "core/async/MainThread.h"
#include "core/session/RealtimeProviderError.h"

namespace sonvela {

namespace {

// Throws rather than returns, so each failed check in connect ends the coroutine with its error
// before the client is touched.
[[noreturn]] void refuse(QStringView message)
{
    throw RealtimeProviderError::unsupportedConfiguration(message.toString());
}

} // namespace

TencentProvider::TencentProvider(QObject* parent)
    : TencentProvider(TranslationClient::Options {}, parent)
{
}

TencentProvider::TencentProvider(TranslationClient::Options options, QObject* parent)
    : RealtimeTranslationProvider(parent)
    , m_client(new TranslationClient(std::move(options), this))
{
}

TencentProvider::~TencentProvider() = default;

QCoro::Task<void> TencentProvider::connect(RealtimeProviderConfiguration configuration,
    RealtimeProviderCallbacks callbacks)
{
    assertMainThread();
    if (configuration.targetLanguage != u"zh")
        refuse(targetLanguageMessage);
    std::optional<TranslationModel> model;
    // Every case is compared; with no match the model stays empty and refuse follows.
    for (TranslationModel candidate : allCases<TranslationModel>()) {
        if (configuration.modelID == apiValue(candidate))
            model = candidate;
    }
    if (!model)
        refuse(modelMessage);
    const RealtimeProviderAuthentication::Tencent* credentials = configuration.authentication.tencent();
    if (credentials == nullptr)
        refuse(credentialsMessage);

    // The client outlives this coroutine's wait only as long as the provider does; it checks that itself.
    co_await m_client->start(credentials->appID, credentials->secretID, credentials->secretKey,
        configuration.sourceLanguage, *model, std::move(callbacks), configuration.hotwordList,
        configuration.vadSilenceTime);
}

void TencentProvider::sendAudio(const QByteArray& data, std::optional<double> capturedAtUptime,
    std::optional<double> rms)
{
    m_client->appendAudio(data, capturedAtUptime, rms);
}

void TencentProvider::sendInitialAudio(const QByteArray& data)
{
    m_client->appendInitialAudio(data);
}

QCoro::Task<bool> TencentProvider::stop(std::optional<double> maximumDrainSeconds)
{
    return m_client->stop(maximumDrainSeconds);
}

void TencentProvider::cancel()
{
    m_client->cancel();
}

} // namespace sonvela
