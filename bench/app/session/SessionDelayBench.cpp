// The delay from a sample being played on the sound server to its bytes being handed to the relay
// socket, through a whole relay session in this process: the capture of the sound server's audio, the
// session controller with its local voice monitor, and the relay provider uploading to the loopback relay.
//
// What is timed, per burst of a 1 kHz tone: from the moment its first sample plays (the player's write
// time plus its stream latency, as in CaptureDelayBench) to the moment the relay provider reports, on the
// main thread, the upload frame holding the burst's first loud sample as handed to the socket (its
// onAudioSent report: the frame's bytes have left the socket's buffer for the network). The provider is
// wrapped to note every byte the session gives it and the uptime of each onAudioSent report; a burst's
// first loud sample sits at a byte offset of that stream, and it has been handed over once the
// cumulative count of bytes sent passes that offset.

#include "core/base/Uptime.h"
#include "core/providers/relay/SonvelaBackendProvider.h"
#include "RelayBenchSession.h"

#include "support/core/BenchmarkApplication.h"
#include "support/sound/BurstPlayer.h"
#include "support/sound/CaptureTestSupport.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QtEndian>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

using namespace sonvela;

constexpr int bursts = 10;
// A sample this far from zero (about 3% of full scale) is loud; the bursts peak near half of full scale.
constexpr int loudSample = 1000;
// A burst starts at a loud sample after this many quiet ones (100 ms at 16 kHz).
constexpr int quietSamplesBefore = 1600;

// What a provider was given and when its bytes were handed to the socket. Main thread only.
struct UploadLog {
    // Every byte given through sendInitialAudio and sendAudio, in order: the stream the frames are cut from.
    QByteArray given;
    // Each onAudioSent report: the uptime it came at and the bytes handed to the socket so far.
    std::vector<std::pair<double, int64_t>> sent;

    // The uptime of the first report that covers byte `offset` of the given stream.
    std::optional<double> handedOverAt(qsizetype offset) const
    {
        for (const auto& [uptime, bytes] : sent) {
            if (bytes > offset)
                return uptime;
        }
        return std::nullopt;
    }
};

// The relay provider as the session uses it, noting into an UploadLog what it is given and when it
// reports bytes as sent.
class LoggedRelayProvider final : public RealtimeTranslationProvider {
public:
    explicit LoggedRelayProvider(std::shared_ptr<UploadLog> log)
        : m_log(std::move(log))
    {
    }

    RealtimeProviderID providerID() const override { return m_inner->providerID(); }
    AudioQueueSnapshot queueSnapshot() const override { return m_inner->queueSnapshot(); }
    QCoro::Task<void> connect(RealtimeProviderConfiguration configuration, RealtimeProviderCallbacks callbacks) override
    {
        auto forward = std::move(callbacks.onAudioSent);
        callbacks.onAudioSent = [log = m_log, forward](int64_t bytes) {
            log->sent.emplace_back(systemUptime(), bytes);
            if (forward)
                forward(bytes);
        };
        return m_inner->connect(std::move(configuration), std::move(callbacks));
    }
    void sendAudio(const QByteArray& data, std::optional<double> capturedAtUptime, std::optional<double> rms) override
    {
        m_log->given.append(data);
        m_inner->sendAudio(data, capturedAtUptime, rms);
    }
    void sendInitialAudio(const QByteArray& data) override
    {
        m_log->given.append(data);
        m_inner->sendInitialAudio(data);
    }
    QCoro::Task<bool> stop(std::optional<double> maximumDrainSeconds) override { return m_inner->stop(maximumDrainSeconds); }
    void cancel() override { m_inner->cancel(); }

private:
    std::shared_ptr<UploadLog> m_log;
    std::shared_ptr<SonvelaBackendProvider> m_inner = std::make_shared<SonvelaBackendProvider>();
};

// Byte offsets in `pcm` (16 kHz mono PCM16) of the first loud sample of each burst that starts at or
// after byte `from`.
std::vector<qsizetype> burstOffsets(const QByteArray& pcm, qsizetype from)
{
    std::vector<qsizetype> offsets;
    int quietRun = 0;
    for (qsizetype at = 0; at + 1 < pcm.size(); at += 2) {
        const int sample = qFromLittleEndian<qint16>(pcm.constData() + at);
        if (std::abs(sample) < loudSample) {
            ++quietRun;
            continue;
        }
        if (quietRun >= quietSamplesBefore && at >= from)
            offsets.push_back(at);
        quietRun = 0;
    }
    return offsets;
}

// The delay of each played burst, in ms: the first burst handed over after it played and before the next
// one played (a second after, for the last) is its own; a burst with none was not heard.
std::vector<double> delaysOf(const std::vector<double>& played, const std::vector<double>& handedOver)
{
    std::vector<double> delays;
    size_t next = 0;
    for (size_t i = 0; i < played.size(); ++i) {
        const double until = i + 1 < played.size() ? played[i + 1] : played[i] + 1.0;
        while (next < handedOver.size() && handedOver[next] <= played[i])
            ++next;
        if (next < handedOver.size() && handedOver[next] < until)
            delays.push_back((handedOver[next++] - played[i]) * 1000.0);
    }
    return delays;
}

void BM_PlayToRelaySocketDelay(benchmark::State& state)
{
    sonvela::test::ensureApplication();
    for (auto _ : state) {
        test::capture::BurstPlayer player;
        if (!player.isReady()) {
            state.SkipWithError("no sound server");
            return;
        }
        std::vector<std::shared_ptr<UploadLog>> uploads;
        test::RelayBenchSession session([&uploads](RealtimeProviderID, const QString&) {
            uploads.push_back(std::make_shared<UploadLog>());
            return std::make_shared<LoggedRelayProvider>(uploads.back());
        });
        AppModel& model = *session.model;
        SessionController& controller = *session.controller;
        test::LoopbackRelayServer& relay = session.relay;

        test::capture::runTask(controller.start(), 20000);
        if (!model.running()) {
            state.SkipWithError("the session did not start");
            return;
        }
        // An idle null sink holds new audio back for up to 2 s: go on once the player's silence is captured.
        test::runUntil([&] { return player.writtenSeconds() > 0.5 && model.session().packetCount > 5; }, 10000);

        // A first burst wakes the session, which opens the relay connection; it is not measured.
        player.requestBurst();
        const bool connected = test::runUntil([&] {
            return model.session().translator != nullptr && uploads.size() == 1 && !uploads.front()->sent.empty();
        }, 15000);
        if (!connected) {
            test::capture::runTask(controller.stop(), 30000);
            state.SkipWithError("the relay connection did not open");
            return;
        }
        test::runFor(500);
        const qsizetype measuredFrom = uploads.front()->given.size();

        const size_t playedBefore = player.playedUptimes().size();
        for (int i = 0; i < bursts; ++i) {
            player.requestBurst();
            test::runUntil([&] { return player.playedUptimes().size() == playedBefore + static_cast<size_t>(i + 1); }, 5000);
            test::runFor(250);
        }
        // Long enough for the last burst to be captured and uploaded.
        test::runFor(500);

        std::vector<double> played = player.playedUptimes();
        played.erase(played.begin(), played.begin() + static_cast<std::ptrdiff_t>(playedBefore));
        const UploadLog upload = *uploads.front();
        const int connections = relay.connectionCount();
        test::capture::runTask(controller.stop(), 30000);
        if (uploads.size() != 1 || connections != 1) {
            state.SkipWithError("the session opened the relay connection more than once");
            return;
        }

        std::vector<double> handedOver;
        for (const qsizetype offset : burstOffsets(upload.given, measuredFrom)) {
            if (const std::optional<double> at = upload.handedOverAt(offset))
                handedOver.push_back(*at);
        }
        const std::vector<double> delays = delaysOf(played, handedOver);
        if (delays.empty()) {
            state.SkipWithError("no burst reached the relay socket");
            return;
        }
        state.counters["bursts_heard"] = static_cast<double>(delays.size());
        state.counters["play_to_relay_socket_median_ms"] = sonvela::test::median(delays);
        state.counters["play_to_relay_socket_max_ms"] = *std::max_element(delays.begin(), delays.end());
    }
}

} // namespace

BENCHMARK(BM_PlayToRelaySocketDelay)->Iterations(1)->Unit(benchmark::kMillisecond);
