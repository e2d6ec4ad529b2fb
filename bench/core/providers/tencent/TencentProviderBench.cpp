// The Tencent client's hot paths: reading one result message into its update and sentence events,
// signing one connection address, and, against the loopback service over real sockets, how closely the
// frames of 30 s of live audio leave on the pacer's 200 ms schedule.

#include "core/base/Uptime.h"
#include "core/net/JsonFields.h"
#include "core/providers/tencent/TencentSpeechMessageParser.h"
#include "core/providers/tencent/TencentSpeechTranslateURL.h"
#include "core/providers/tencent/TranslationClient.h"

#include "support/core/BenchmarkApplication.h"
#include "support/tencent/TencentClientHarness.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

using namespace sonvela;

namespace {

// The event loop the socket needs; made once, kept for the program's life.
const QByteArray kResultMessage = QByteArrayLiteral(
    R"({"code":0,"message":"success","voice_id":"c0a8f0f2-1b2c-4d5e-8f90-123456789abc","sentence_id":"7",)"
    R"("result":{"start_time":15200,"end_time":18440,"source_text":"We are going to talk about the weather )"
    R"(today and what it means for the harvest.","target_text":"我们今天要谈谈天气，以及它对收成意味着什么。",)"
    R"("sentence_end":true}})");

void parseResultMessage(benchmark::State& state)
{
    for (auto _ : state) {
        const std::optional<QJsonValue> value = parseJsonValue(kResultMessage);
        const QJsonObject message = value->toObject();
        benchmark::DoNotOptimize(TencentSpeechMessageParser::code(message));
        const TencentSpeechMessageParser::Result parsed = TencentSpeechMessageParser::parseResult(message, 1.0);
        const TranslationEvent event = TranslationEvent::makeSentence(*parsed.sentence);
        benchmark::DoNotOptimize(parsed.source->text.size());
        benchmark::DoNotOptimize(event.sentence()->targetText.size());
        benchmark::DoNotOptimize(TencentSpeechMessageParser::isLastMessage(message));
    }
}
BENCHMARK(parseResultMessage);

void signAddress(benchmark::State& state)
{
    int64_t nonce = 1;
    for (auto _ : state) {
        const QUrl url = TencentSpeechTranslateURL::make(QStringLiteral("1300000001"),
            QStringLiteral("AKIDz8krbsJ5yKBZQpn74WFkmLPx3EXAMPLE"), QStringLiteral("gu5t9xGARNpq86cd98joQYCN3EXAMPLE"),
            SourceLanguage::english, TranslationModel::lite, 1700000000, ++nonce,
            QStringLiteral("c0a8f0f2-1b2c-4d5e-8f90-123456789abc"), QStringLiteral("hello|5,world|11"), 800);
        benchmark::DoNotOptimize(url.isValid());
    }
}
BENCHMARK(signAddress);

// 30 s of audio captured live in 100 ms packets; frame k is due 0.2·k s after the first frame left.
void pacedUploadSpacing(benchmark::State& state)
{
    sonvela::test::ensureApplication();
    using namespace sonvela::test;
    constexpr int kPackets = 300;
    for (auto _ : state) {
        LoopbackTencentServer server;
        TencentRecorder recorder;
        TranslationClient client(loopbackOptions(server));
        if (startNow(client, recorder) != std::nullopt) {
            state.SkipWithError("the loopback service did not answer");
            return;
        }
        int fed = 0;
        QTimer feeder;
        feeder.setTimerType(Qt::PreciseTimer);
        feeder.setInterval(100);
        // A blocking event loop (not a polling one) so that the measurement does not compete with a spin.
        QEventLoop feeding;
        QObject::connect(&feeder, &QTimer::timeout, [&] {
            client.appendAudio(patternPCM(3200, fed), systemUptime(), 0.1);
            if (++fed == kPackets) {
                feeder.stop();
                feeding.quit();
            }
        });
        feeder.start();
        feeding.exec();
        auto stop = startStop(client, std::nullopt);
        runUntil([&] { return stop->finished; }, 10000);
        runUntil([&] { return server.connection().frameArrivals.size() == kPackets / 2; }, 5000);

        const QList<double> arrivals = server.connection().frameArrivals;
        double sum = 0;
        double worst = 0;
        for (qsizetype k = 0; k < arrivals.size(); ++k) {
            const double deviation = std::abs(arrivals[k] - (arrivals[0] + 0.2 * static_cast<double>(k)));
            sum += deviation;
            worst = std::max(worst, deviation);
        }
        state.counters["frames"] = static_cast<double>(arrivals.size());
        state.counters["mean_deviation_ms"] = arrivals.isEmpty() ? 0.0 : sum / static_cast<double>(arrivals.size()) * 1000.0;
        state.counters["worst_deviation_ms"] = worst * 1000.0;
    }
}
BENCHMARK(pacedUploadSpacing)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
