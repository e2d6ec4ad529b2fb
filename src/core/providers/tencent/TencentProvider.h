#pragma once

#include "core/providers/tencent/TranslationClient.h"
#include "core/session/RealtimeTranslationProvider.h"

#include <QStringView>
#include <optional>

namespace sonvela {

// Tencent Cloud speech translation behind the provider interface: refuses the configurations the
// service cannot serve, starts its own TranslationClient with the configuration and the callbacks, and
// forwards everything else to it. Reports onEvent, onFailure, onAudioSent, onQueueStatus, onSourceUpdate
// and onLatencyResult; never onDiagnostic or onRelayProgress. Main thread only.
class TencentProvider : public RealtimeTranslationProvider {
    Q_OBJECT
public:
    static constexpr QStringView targetLanguageMessage = u"腾讯云 Provider 当前只支持译为中文";
    static constexpr QStringView modelMessage = u"腾讯云模型标识无效";
    static constexpr QStringView credentialsMessage = u"腾讯云 Provider 缺少腾讯云凭证";

    explicit TencentProvider(QObject* parent = nullptr);
    explicit TencentProvider(TranslationClient::Options options, QObject* parent = nullptr);
    ~TencentProvider() override;

    RealtimeProviderID providerID() const override { return RealtimeProviderID::tencent; }
    AudioQueueSnapshot queueSnapshot() const override { return m_client->queueSnapshot(); }

    QCoro::Task<void> connect(RealtimeProviderConfiguration configuration,
        RealtimeProviderCallbacks callbacks) override;
    void sendAudio(const QByteArray& data, std::optional<double> capturedAtUptime,
        std::optional<double> rms) override;
    void sendInitialAudio(const QByteArray& data) override;
    QCoro::Task<bool> stop(std::optional<double> maximumDrainSeconds) override;
    void cancel() override;

    const std::optional<TranslationClient::TransportDiagnostic>& lastTransportDiagnostic() const
    {
        return m_client->lastTransportDiagnostic();
    }

private:
    TranslationClient* m_client;
};

} // namespace sonvela
