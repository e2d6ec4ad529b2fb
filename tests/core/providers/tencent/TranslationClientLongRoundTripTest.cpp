#include "support/core/MainThreadStallMeter.h"
#include "support/core/ProcessorWaitWatch.h"
#include "support/core/OfferInRealTime.h"
#include "support/network/LongRoundTripLink.h"
#include "support/network/PrivateNetwork.h"
#include "support/tencent/TencentClientHarness.h"

#include "core/providers/tencent/TranslationClient.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace sonvela;
using namespace sonvela::test;

namespace {

// Before main, while the program has one thread: every later thread and socket is in its own network.
const bool kOwnNetwork = PrivateNetwork::enterBeforeMain();

// The service ends a session that receives more than 3 s of audio within any one second; the upload lets
// no more than 2.8 s reach it. What reached the loopback service when is what its thread noted as it had each
// frame whole, so a thread left waiting for a processor notes together what reached it over that wait, as if
// it had come at once, and a frame that came just over a second after another counts within that second.
// The service's thread therefore runs with a real-time priority, which keeps its notes to the arrival times on
// a machine loaded with ordinary processes, and the ceiling is judged where the thread kept time: it never
// waited more than 15 ms for a processor at a stretch (the service threads of sessions side by side wait for
// each other a few milliseconds when their links come back together; the arrivals that would make more than
// 2.8 s commonly come tens of milliseconds after the second). Elsewhere the run says so.
constexpr qint64 kMostStampWaitMs = 15;
constexpr double kMostAudioWithinOneSecond = 2.8;

// Checks the ceiling where the service's thread kept time, and prints the figures either way.
void expectCeiling(const TencentConnectionRecord& record, const LoopbackTencentServer& server, qint64 stampWaitMs,
    const QString& row)
{
    const double spare = record.spareBeyondOneSecond(kMostAudioWithinOneSecond);
    const bool judged = stampWaitMs <= kMostStampWaitMs;
    std::printf("[ figures  ] %s: ceiling %s: the service's thread (%s) waited up to %lld ms at a stretch for a "
                "processor (at most %lld ms); the arrivals that would make more than %.1f s had %.0f ms to spare "
                "beyond the second\n",
        qPrintable(row), judged ? "judged" : "not judged", server.realTime() ? "real-time" : "not real-time",
        static_cast<long long>(stampWaitMs), static_cast<long long>(kMostStampWaitMs), kMostAudioWithinOneSecond,
        spare * 1000);
    std::fflush(stdout);
    if (judged)
        EXPECT_LE(record.mostAudioWithinOneSecond(), kMostAudioWithinOneSecond);
}

} // namespace

// The service ends a session that sends more than 3 s of audio within any one second (error 4000). Across
// a link of 1.2 s round trip the paced frames must still reach it paced, also where the link loses a
// packet now and then: the service's TCP hands over nothing behind a lost segment until its retransmission
// arrives, a round trip or more later, and then all of it at once, so what the connection has sent but the
// service has not read stays below a few seconds of audio. Yet the upload must keep up: each loss holds it
// back for a round trip or two while the audio goes on, and what waited meanwhile has to go out in the round
// trips after, or the waiting frames pile up until the session stops overloaded, which a long session shows
// and a short one does not. A session as the application starts one (2 s of audio from before the
// connection, then live audio), stopped with the application's 8 s: without loss 15 s, with one packet in a
// hundred lost at random 90 s; every frame arrives, never more than 2.8 s of audio within a second. Runs about
// two minutes (two sessions).
TEST(TranslationClientLongRoundTripTest, PacedFramesArrivePacedAcrossALongRoundTrip)
{
    const struct {
        const char* name;
        LongRoundTripLink::Loss loss;
        int liveSeconds;
    } cases[] = {
        { "no loss", {}, 15 },
        { "one packet in a hundred lost at random", { .fraction = 0.01, .seed = 2 }, 90 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LongRoundTripLink link(1.2, c.loss);
        if (!link.available())
            GTEST_SKIP() << "needs a network namespace with TUN devices to emulate a long round trip: "
                         << (kOwnNetwork ? "" : "no network namespace of its own: ")
                         << link.unavailableReason().toStdString();

        std::unique_ptr<LoopbackTencentServer> server;
        link.inServerNetwork([&] {
            LoopbackTencentServer::Options serverOptions;
            serverOptions.secure = true;
            serverOptions.address = link.serverAddress();
            serverOptions.tls = LongRoundTripLink::serverTls();
            serverOptions.realTimePriority = true;
            server = std::make_unique<LoopbackTencentServer>(serverOptions);
        });
        ProcessorWaitWatch stamper;
        stamper.watchThread(server->threadId());
        TencentRecorder recorder;
        auto client = std::make_unique<TranslationClient>(loopbackOptions(*server));
        ASSERT_EQ(startNow(*client, recorder, false, 20000), std::nullopt);

        const qint64 preRoll = 64000;
        client->appendInitialAudio(patternPCM(preRoll));
        // Then a tenth of a second of audio each tenth of a second, as the capture delivers it.
        const qint64 live = qint64(c.liveSeconds) * 32000;
        const qint64 offered = offerInRealTime(live, patternPCM(3200, 1),
            [&](const QByteArray& chunk) { client->appendAudio(chunk, std::nullopt, std::nullopt); },
            [&] { return !recorder.failures.isEmpty(); });
        ASSERT_TRUE(recorder.failures.isEmpty()) << recorder.failures.join("; ").toStdString();
        ASSERT_EQ(offered, live);

        auto stopped = startStop(*client, 8.0);
        ASSERT_TRUE(runUntil([&] { return stopped->finished; }, 13000));
        // The end request follows the last frame: once it is there, so is every frame.
        runUntil([&] {
            return server->check(
                [](const TencentConnectionRecord& record) { return record.endReceived || record.disconnected; });
        }, 10000);
        const qint64 stampWaitMs = stamper.stop();
        const TencentConnectionRecord record = server->connection();
        const double most = record.mostAudioWithinOneSecond();
        std::printf("[ figures  ] round trip %.1f s, %s: at most %.2f s of audio arrived within one second; "
                    "stop %s; %lld of %lld bytes arrived\n",
            link.roundTripSeconds(), c.name, most, stopped->drained ? "drained" : "not drained",
            static_cast<long long>(record.audio.size()), static_cast<long long>(preRoll + offered));
        std::fflush(stdout);

        expectCeiling(record, *server, stampWaitMs,
            QStringLiteral("round trip %1 s, %2").arg(link.roundTripSeconds()).arg(QLatin1String(c.name)));
        EXPECT_TRUE(stopped->drained);
        EXPECT_TRUE(record.endReceived);
        EXPECT_EQ(record.audio.size(), preRoll + offered);
        EXPECT_TRUE(recorder.failures.isEmpty()) << recorder.failures.join("; ").toStdString();
        EXPECT_TRUE(record.violations.isEmpty()) << record.violations.join("; ").toStdString();
        client.reset();
        server.reset();
    }
}

namespace {

// One session of the dead-link table: its own link, service and client.
struct DeadLinkSession {
    const char* name = "";
    double roundTrip = 0;
    QList<double> spellStarts;
    double spellSeconds = 0;
    double lossFraction = 0;
    std::unique_ptr<LongRoundTripLink> link;
    std::unique_ptr<LoopbackTencentServer> server;
    std::unique_ptr<TranslationClient> client;
    TencentRecorder recorder;
    qint64 offered = 0;
    // The most audio accepted and not yet sent, seconds.
    double peakQueue = 0;
    std::shared_ptr<StopOutcome> stopped;
};

} // namespace

// The link goes dead and comes back, as a Wi-Fi roam, a router's restart or a mobile handover do: every
// packet both ways is lost for the spell. Meanwhile the kernel holds what it took, and frames wait; when
// the link comes back TCP hands the service all it held at once, and the frames that waited follow. The
// service ends a session that receives more than 3 s of audio within a second, so no second may carry
// more than 2.8 s, whatever the spell. Round trips of 0.05 to 0.6 s, one spell of 1.5, 2.5 or 4 s ten
// seconds into live audio, two of 2.5 s eight seconds apart, and one of 2.5 s on a link that also loses
// one packet in a hundred; each session as the application runs one (2 s of audio from before the
// connection, then 30 s of live audio, stopped with the application's 8 s). Up to a round trip of 0.3 s a
// spell of up to 2.5 s is survived where the machine lets the program keep real time: no failure, every
// frame arrives, the stop drains. Beyond, and for longer spells, TCP's own recovery may outlast what may
// wait: its retransmission timer backs off while the link is dead, so the link stays idle for up to one
// more back-off after it has come back, and the kernel then starts again from one segment per round trip;
// the session may end in the queue's overload, never in anything else. In every case what the client
// counts as sent is what arrived. The 20 sessions run side by side, each on a link of its own; about 40 s.
TEST(TranslationClientLongRoundTripTest, ADeadSpellNeverLetsMoreThanTheServicesLimitThroughAndIsSurvived)
{
    constexpr int kLiveSeconds = 30;
    constexpr qint64 kPreRoll = 64000;
    constexpr double kFirstSpell = 10.0;
    // The survival is a claim about real time: the link is dead for the spell and holds packets for the
    // round trip, and the program's threads run when they have work. A relay left waiting for a processor
    // passes packets late and reads them late, and its line can fall behind its schedule by at most the time
    // it waited in all; a program left unrun holds the upload back as long. The slowest recovery seen where
    // the machine keeps time peaks at 4.7 s of the 5 s that may wait, so the survival is judged only where
    // the session's relay waited for a processor no longer than that margin in all, from the first live
    // audio to the end, and no thread of the program was left unrun for longer than the shortest round trip
    // at a time (a witness thread that naps a millisecond woke at most that late). The main thread's own
    // waits are shown beside them: it waits briefly for each event it serves, thousands of times, on any
    // machine. The service's limit, the protocol, what arrived and how a session may fail hold whatever the
    // machine does.
    constexpr qint64 kMostWaitedMs = 300;
    constexpr qint64 kMostUnrunMs = 50;
    std::vector<std::unique_ptr<DeadLinkSession>> sessions;
    for (double roundTrip : { 0.05, 0.1, 0.3, 0.6 }) {
        const struct {
            const char* name;
            double seconds;
            QList<double> starts;
            double loss;
        } spells[] = {
            { "dead 1.5 s", 1.5, { kFirstSpell }, 0 },
            { "dead 2.5 s", 2.5, { kFirstSpell }, 0 },
            { "dead 4 s", 4.0, { kFirstSpell }, 0 },
            { "dead 2.5 s twice, 8 s apart", 2.5, { kFirstSpell, kFirstSpell + 8.0 }, 0 },
            { "dead 2.5 s, one packet in a hundred lost", 2.5, { kFirstSpell }, 0.01 },
        };
        for (const auto& spell : spells) {
            auto session = std::make_unique<DeadLinkSession>();
            session->name = spell.name;
            session->roundTrip = roundTrip;
            session->spellStarts = spell.starts;
            session->spellSeconds = spell.seconds;
            session->lossFraction = spell.loss;
            sessions.push_back(std::move(session));
        }
    }

    for (auto& s : sessions) {
        LongRoundTripLink::Loss loss;
        if (s->lossFraction > 0) {
            loss.fraction = s->lossFraction;
            loss.seed = 4;
        }
        s->link = std::make_unique<LongRoundTripLink>(s->roundTrip, loss);
        if (!s->link->available())
            GTEST_SKIP() << "needs a network namespace with TUN devices to emulate a long round trip: "
                         << (kOwnNetwork ? "" : "no network namespace of its own: ")
                         << s->link->unavailableReason().toStdString();
        s->link->inServerNetwork([&] {
            LoopbackTencentServer::Options serverOptions;
            serverOptions.secure = true;
            serverOptions.address = s->link->serverAddress();
            serverOptions.tls = LongRoundTripLink::serverTls();
            serverOptions.realTimePriority = true;
            s->server = std::make_unique<LoopbackTencentServer>(serverOptions);
        });
        s->client = std::make_unique<TranslationClient>(loopbackOptions(*s->server));
    }
    std::vector<std::shared_ptr<StartOutcome>> starts;
    for (auto& s : sessions)
        starts.push_back(startClient(*s->client, s->recorder));
    ASSERT_TRUE(runUntil([&] {
        return std::all_of(starts.begin(), starts.end(), [](const auto& start) { return start->finished; });
    }, 20000));
    for (size_t i = 0; i < sessions.size(); ++i)
        ASSERT_EQ(starts[i]->error, std::nullopt) << sessions[i]->name;

    // Live audio a tenth of a second at a time, as the capture delivers it, to every session at once.
    const QByteArray chunk = patternPCM(3200, 1);
    const qint64 live = qint64(kLiveSeconds) * 32000;
    for (auto& s : sessions) {
        s->client->appendInitialAudio(patternPCM(kPreRoll));
        for (double start : s->spellStarts)
            s->link->goDead(start, s->spellSeconds);
    }
    // How well the relays and the program keep time, from here to the end.
    for (auto& s : sessions)
        s->link->relay()->restartTimekeeping();
    ProcessorWaitWatch stampers;
    for (auto& s : sessions)
        stampers.watchThread(s->server->threadId());
    const MainThreadStallMeter stalls;
    QElapsedTimer clock;
    clock.start();
    runUntil([&] {
        const qint64 due = std::min(live, clock.elapsed() * 32);
        for (auto& s : sessions) {
            while (s->offered + chunk.size() <= due && s->recorder.failures.isEmpty()) {
                s->client->appendAudio(chunk, std::nullopt, std::nullopt);
                s->offered += chunk.size();
                s->peakQueue = std::max(s->peakQueue, s->client->queueSnapshot().pendingMs() / 1000.0);
            }
        }
        return due >= live;
    }, kLiveSeconds * 1000 + 5000);

    for (auto& s : sessions) {
        if (s->recorder.failures.isEmpty())
            s->stopped = startStop(*s->client, 8.0);
    }
    ASSERT_TRUE(runUntil([&] {
        return std::all_of(sessions.begin(), sessions.end(),
            [](const auto& s) { return !s->stopped || s->stopped->finished; });
    }, 13000));
    // The end request follows the last frame, and a failed session closes: either way every frame the
    // kernel took is there once the service has seen the one or the other.
    runUntil([&] {
        return std::all_of(sessions.begin(), sessions.end(), [](const auto& s) {
            return s->server->check(
                [](const TencentConnectionRecord& record) { return record.endReceived || record.disconnected; });
        });
    }, 15000);

    stampers.stop();
    const qint64 longestStallMs = stalls.longestStallMs();
    const qint64 longestLateWakeMs = stalls.longestLateWakeMs();
    const qint64 mainWaitedMs = stalls.waitedForProcessorMs();
    for (auto& s : sessions) {
        const TencentConnectionRecord record = s->server->connection();
        const double most = record.mostAudioWithinOneSecond();
        const DelayRelay& relay = *s->link->relay();
        const double relayLate = relay.latestPassingSeconds();
        const auto relayWaitedMs = static_cast<qint64>(relay.waitedForProcessorSeconds() * 1000);
        const qint64 sent = s->client->queueSnapshot().sentBytes;
        const QString outcome = s->recorder.failures.isEmpty() ? QStringLiteral("no failure")
                                                               : s->recorder.failures.join(QStringLiteral("; "));
        std::printf("[ figures  ] round trip %.2f s, %s: at most %.2f s of audio arrived within one second; "
                    "%.1f s of live audio offered, at most %.1f s waiting; stop %s; %lld bytes sent, %lld arrived%s; "
                    "%s; relay passed packets up to %.0f ms late and waited %lld ms for a processor, main thread "
                    "waited %lld ms and stood still up to %lld ms, a 1 ms witness woke up to %lld ms late\n",
            s->roundTrip, s->name, most, double(s->offered) / 32000.0, s->peakQueue,
            !s->stopped ? "not reached" : s->stopped->drained ? "drained" : "not drained",
            static_cast<long long>(sent), static_cast<long long>(record.audio.size()),
            record.endReceived || record.closeCode ? "" : " (no end request or close frame came)", qPrintable(outcome),
            relayLate * 1000, static_cast<long long>(relayWaitedMs), static_cast<long long>(mainWaitedMs),
            static_cast<long long>(longestStallMs), static_cast<long long>(longestLateWakeMs));
        std::fflush(stdout);
        SCOPED_TRACE(QStringLiteral("round trip %1 s, %2").arg(s->roundTrip).arg(QLatin1String(s->name)).toStdString());

        expectCeiling(record, *s->server, stampers.longestOfThreadMs(s->server->threadId()),
            QStringLiteral("round trip %1 s, %2").arg(s->roundTrip, 0, 'f', 2).arg(QLatin1String(s->name)));
        EXPECT_TRUE(record.violations.isEmpty()) << record.violations.join("; ").toStdString();
        // Once the service has the end request or the close frame, it has every frame before it; a close
        // that did not come through in time may lose what the kernel held.
        if (record.endReceived || record.closeCode)
            EXPECT_EQ(record.audio.size(), sent);
        else
            EXPECT_LE(record.audio.size(), sent);
        const bool survivable = s->spellSeconds <= 2.5 && s->roundTrip <= 0.3;
        const bool keptTime = relayWaitedMs <= kMostWaitedMs && longestLateWakeMs <= kMostUnrunMs;
        if (survivable && !keptTime) {
            std::printf("[ figures  ] round trip %.2f s, %s: survival not judged: the relay waited %lld ms for a "
                        "processor (at most %lld ms), the program was left unrun up to %lld ms at a time (at most "
                        "%lld ms)\n",
                s->roundTrip, s->name, static_cast<long long>(relayWaitedMs), static_cast<long long>(kMostWaitedMs),
                static_cast<long long>(longestLateWakeMs), static_cast<long long>(kMostUnrunMs));
            std::fflush(stdout);
        }
        if (survivable && keptTime) {
            EXPECT_TRUE(s->recorder.failures.isEmpty()) << outcome.toStdString();
            EXPECT_TRUE(s->stopped && s->stopped->drained);
            EXPECT_TRUE(record.endReceived);
            EXPECT_EQ(record.audio.size(), kPreRoll + s->offered);
        } else if (!s->recorder.failures.isEmpty()) {
            EXPECT_EQ(s->recorder.failures, QStringList { TranslationClient::queueOverloadedMessage.toString() });
        }
    }
    for (auto& s : sessions) {
        s->client.reset();
        s->server.reset();
        s->link.reset();
    }
}
