// The local voice monitor of a session with the real ONNX Runtime: its reports reach the health monitor
// only while they belong to the running session's monitor.

#include "core/voice/LocalVoiceMonitor.h"
#include "support/core/VoiceTestSupport.h"
#include "support/session/ScriptedLevels.h"
#include "support/session/SessionHarness.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace sonvela::test {
namespace {

constexpr int waitMs = 20000;

std::vector<QJsonObject> availabilityRows(SessionHarness& harness, const QString& sessionID = {})
{
    std::vector<QJsonObject> result;
    for (const QJsonObject& row : harness.traceRows()) {
        if (row.value(QStringLiteral("event")).toString() == QLatin1String("local_voice_availability")
            && (sessionID.isEmpty() || row.value(QStringLiteral("session_id")).toString() == sessionID))
            result.push_back(row);
    }
    return result;
}

std::function<void(SessionController::Options&)> voiceFiles(const QString& modelPath)
{
    return [modelPath](SessionController::Options& options) {
        options.voiceRuntimeURL = QUrl::fromLocalFile(bundledRuntimePath());
        options.voiceModelURL = QUrl::fromLocalFile(modelPath);
    };
}

// Hands the monitor one second of audio and waits, without running the event loop, until it has analysed
// it: its reports are then queued for the main thread.
void analyse(LocalVoiceMonitor& monitor, double endedAt)
{
    monitor.observe(QByteArray(32000, '\0'), endedAt);
    QElapsedTimer timer;
    timer.start();
    while (monitor.queuedBytes() > 0 && timer.elapsed() < waitMs)
        QThread::msleep(5);
}

int64_t observationCount(SessionHarness& harness)
{
    return harness.model->session().translationHealth.snapshot(harness.uptime, 0).observationCount;
}

TEST(SessionLocalVoiceTest, ReportsOfAnEarlierSessionsMonitorNeverReachTheNextSession)
{
    SessionHarness harness(RealtimeProviderID::sonvela, voiceFiles(bundledModelPath()));
    harness.start();
    ASSERT_TRUE(runUntil([&harness] { return harness.model->session().translationHealth.detectorAvailable(); }, waitMs));
    const std::shared_ptr<LocalVoiceMonitor> earlier = harness.model->session().localVoice;
    ASSERT_NE(earlier, nullptr);

    const QString first = *harness.model->session().diagnosticRunID;
    const size_t reported = availabilityRows(harness, first).size();

    // Reports of the earlier monitor on their way to the main thread as its session stops.
    earlier->prepare();
    analyse(*earlier, harness.uptime);
    harness.stop();
    EXPECT_EQ(availabilityRows(harness, first).size(), reported);

    harness.start();
    AppModel& model = *harness.model;
    const QString second = *model.session().diagnosticRunID;
    ASSERT_TRUE(runUntil([&model] { return model.session().translationHealth.detectorAvailable(); }, waitMs));
    ASSERT_NE(model.session().localVoice, earlier);
    ASSERT_EQ(availabilityRows(harness, second).size(), 1u);
    // Sound connects the relay, which resets and prepares the new monitor once more.
    harness.deliver(packetBytes, loud);
    ASSERT_TRUE(runUntil([&model] { return model.session().translator != nullptr; }));
    ASSERT_TRUE(runUntil([&harness, &second] { return availabilityRows(harness, second).size() == 2; }, waitMs));

    // Late reports of the earlier monitor while the new session runs.
    earlier->prepare();
    analyse(*earlier, harness.uptime + 1);
    runFor(100);
    EXPECT_EQ(observationCount(harness), 0);
    EXPECT_EQ(availabilityRows(harness, second).size(), 2u);

    // The same audio in the running session's own monitor counts.
    analyse(*model.session().localVoice, harness.uptime + 2);
    EXPECT_TRUE(runUntil([&harness] { return observationCount(harness) > 0; }, waitMs));
    harness.stop();
}

TEST(SessionLocalVoiceTest, AMissingModelIsReportedAtEveryConnectionAndTranslationGoesOn)
{
    const QTemporaryDir directory;
    SessionHarness harness(RealtimeProviderID::sonvela, voiceFiles(directory.filePath(QStringLiteral("missing.onnx"))));
    AppModel& model = *harness.model;
    model.setSourceLanguage(SourceLanguage::english);
    harness.start();
    ASSERT_TRUE(model.running());
    ASSERT_NE(model.session().translator, nullptr);
    const std::shared_ptr<LocalVoiceMonitor> monitor = model.session().localVoice;
    ASSERT_NE(monitor, nullptr);
    ASSERT_TRUE(runUntil([&harness] { return !availabilityRows(harness).empty(); }, waitMs));
    const size_t firstConnection = availabilityRows(harness).size();

    // A second connection of the same session resets and prepares the same monitor again.
    model.session().translator.reset();
    harness.deliver(packetBytes, loud);
    ASSERT_TRUE(runUntil([&harness] { return harness.providers.size() == 2 && harness.model->session().translator; }));
    EXPECT_EQ(model.session().localVoice, monitor);
    ASSERT_TRUE(runUntil([&harness, firstConnection] { return availabilityRows(harness).size() > firstConnection; }, waitMs));

    const std::vector<QJsonObject> rows = availabilityRows(harness);
    for (const QJsonObject& row : rows)
        EXPECT_FALSE(row.value(QStringLiteral("available")).toBool(true));
    // Every report wrote its health record, however close to the one before.
    size_t records = 0;
    for (const QJsonObject& sample : harness.healthRows()) {
        if (sample.value(QStringLiteral("event")).toString() == QLatin1String("detectorAvailability"))
            ++records;
    }
    EXPECT_EQ(records, rows.size());

    for (int i = 0; i < 10; ++i)
        harness.deliver(packetBytes, loud);
    runFor(100);
    EXPECT_TRUE(model.running());
    EXPECT_EQ(harness.providers.back()->liveAudio.size(), 10 * packetBytes);
    EXPECT_FALSE(model.session().translationHealth.detectorAvailable());
    EXPECT_EQ(observationCount(harness), 0);
    harness.stop();
}

} // namespace
} // namespace sonvela::test
