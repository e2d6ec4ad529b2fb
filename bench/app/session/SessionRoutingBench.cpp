// Main-thread cost of one captured 20 ms packet (640 bytes of 16 kHz mono PCM16) through the session's
// packet routing to a connected provider: counting, the content gate of the relay, the activity detector,
// the hand-over to the provider and the progress log every 100 packets.

#include "app/model/AppModel.h"
#include "app/session/SessionController.h"
#include "core/base/PreferenceStore.h"
#include "support/core/BenchmarkApplication.h"
#include "support/account/AccountTestSupport.h"
#include "support/core/DeterministicTypesetter.h"
#include "support/model/ScriptedSourceProbe.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cmath>

namespace {

using namespace sonvela;

// A connected provider that takes the audio and keeps only its byte count.
class CountingProvider final : public RealtimeTranslationProvider {
public:
    int64_t bytes = 0;
    RealtimeProviderID providerID() const override { return RealtimeProviderID::sonvela; }
    AudioQueueSnapshot queueSnapshot() const override { return { bytes, bytes, std::nullopt }; }
    QCoro::Task<void> connect(RealtimeProviderConfiguration, RealtimeProviderCallbacks) override { co_return; }
    void sendAudio(const QByteArray& data, std::optional<double>, std::optional<double>) override { bytes += data.size(); }
    void sendInitialAudio(const QByteArray& data) override { bytes += data.size(); }
    QCoro::Task<bool> stop(std::optional<double>) override { co_return true; }
    void cancel() override {}
};

QByteArray speechLikePacket()
{
    QByteArray pcm(640, '\0');
    for (int i = 0; i < 320; ++i) {
        const auto sample = static_cast<qint16>(6000.0 * std::sin(i * 0.2));
        pcm[2 * i] = static_cast<char>(sample & 0xff);
        pcm[2 * i + 1] = static_cast<char>((sample >> 8) & 0xff);
    }
    return pcm;
}

void BM_RoutePacketToProvider(benchmark::State& state)
{
    sonvela::test::ensureApplication();
    QTemporaryDir directory;
    AppModel::Options modelOptions;
    modelOptions.preferences = std::make_shared<PreferenceStore>(directory.filePath(QStringLiteral("preferences.json")));
    modelOptions.sourceProbe = std::make_shared<test::ScriptedSourceProbe>();
    modelOptions.typesetter = std::make_shared<test::DeterministicTypesetter>();
    modelOptions.accountTokenStore = std::make_shared<test::MemoryTokenStore>();
    AppModel model(std::move(modelOptions));
    model.setProvider(RealtimeProviderID::sonvela);
    SessionController controller(&model, SessionController::Options {});
    const auto provider = std::make_shared<CountingProvider>();
    model.setRunning(true);
    model.session().translator = provider;

    const QByteArray pcm = speechLikePacket();
    double uptime = 1000.0;
    for (auto _ : state) {
        controller.recordPacket(pcm, 0.13, std::nullopt, uptime);
        uptime += 0.02;
    }
    benchmark::DoNotOptimize(provider->bytes);
    model.session().translator.reset();
    model.setRunning(false);
}
BENCHMARK(BM_RoutePacketToProvider);

} // namespace
