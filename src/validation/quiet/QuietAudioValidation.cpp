/*
 * Checks the quiet-audio handling in two stages and returns the values for the run's report. Stage
 * A feeds synthetic PCM16 packets straight into the activity detector, the recovery gate and the
 * gain normalizer. Stage B drives a validation fixture's model through a scripted capture and
 * per-connection providers, delivering packets through the capture's audio callback and waiting
 * with nap or waitFor before each check. The source language stored in the fixture's preferences
 * file is compared before and after.
 */
#include "validation/quiet/QuietAudioValidation.h"

#include "core/async/AsyncWait.h"
#include "core/audio/AudioActivityDetector.h"
#include "core/audio/GentleAudioNormalizer.h"
#include "core/base/PreferenceStore.h"
#include "core/base/Uptime.h"
#include "core/recovery/ContentRecoveryGate.h"
#include "validation/fixtures/ValidationFixture.h"
#include "validation/harness/ValidationFailure.h"
#include "validation/harness/ValidationRun.h"

#include <QDateTime>
#include <QJsonObject>
#include <QtEndian>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace sonvela {

namespace {

const QString timeoutSentence = QStringLiteral("异步轻声验证超时");

// frames × 20 ms of 16 kHz mono PCM16, every sample equal to the amplitude.
QByteArray pcm(qint16 amplitude, int frames)
{
    // At 16 kHz a 20 ms frame holds 320 samples of 2 bytes each, 640 bytes, so pcm(60, 2) is 1280
    // bytes, or 40 ms. Each sample is written little-endian whatever the host.
    QByteArray data(frames * 640, Qt::Uninitialized);
    for (int i = 0; i < frames * 320; ++i)
        qToLittleEndian<qint16>(amplitude, data.data() + 2 * i);
    return data;
}

QCoro::Task<void> nap()
{
    CancellationToken never;
    const WaitOutcome outcome = co_await sleepFor(0.03, never, WaitClock::boot);
    if (outcome == WaitOutcome::cancelled)
        throw ValidationFailure::cancellation();
}

// Polls every 10 ms until the condition holds or 5 s of wall clock pass; a last look decides.
QCoro::Task<void> waitFor(ValidationRun& run, std::function<bool()> condition)
{
    const QDateTime deadline = QDateTime::currentDateTime().addMSecs(5000);
    // The deadline is on the wall clock while each pause is on the boot clock; once the deadline
    // passes, the condition gets one last test, and a false result fails with the timeout
    // sentence.
    while (!condition() && QDateTime::currentDateTime() < deadline) {
        CancellationToken never;
        const WaitOutcome outcome = co_await sleepFor(0.01, never, WaitClock::boot);
        if (outcome == WaitOutcome::cancelled)
            throw ValidationFailure::cancellation();
    }
    if (!condition())
        run.checks().fail(timeoutSentence);
}

// The stored source-language preference, read anew (not the live copy) from the file of the store the
// model writes to. A file the store cannot read fails the mode: its defaults would compare equal to
// anything read the same way.
std::optional<QString> storedSourceLanguage(const QString& storePath, const QString& key)
{
    const PreferenceStore store(storePath);
    if (!store.isPersistent())
        throw ValidationFailure(QStringLiteral("NSPOSIXErrorDomain"), EINVAL,
            QString::fromLocal8Bit(std::strerror(EINVAL)) + QStringLiteral("：") + storePath);
    const std::optional<QJsonValue> value = store.value(key);
    if (!value || !value->isString())
        return std::nullopt;
    return value->toString();
}

QCoro::Task<QJsonObject> checkQuietAudio(ValidationRun& run)
{
    ValidationChecks& checks = run.checks();
    const QByteArray softOnset = pcm(60, 2);
    const QByteArray quietSpeech = pcm(20, 5);
    const QByteArray silentFrame = pcm(0, 1);
    const QByteArray noiseFloor = pcm(5, 5);
    const double softRMS = ContentRecoveryGate::rms(softOnset);

    // Stage A: the audio utilities.
    AudioActivityDetector detector;
    // Two soft packets of 40 ms each: the first alone must not wake, and its RMS must be under
    // 0.008; the second makes 80 ms in a row and must wake.
    const bool firstSoft = detector.observe(softRMS, softOnset.size(), false);
    checks.check(softRMS < 0.008 && !firstSoft, QStringLiteral("短小的轻声包不立即误启云连接"));
    checks.check(detector.observe(softRMS, softOnset.size(), false), QStringLiteral("旧门槛以下的持续轻声80毫秒可唤醒"));
    detector.reset();
    // After reset the sequence is soft, silence, soft: the silent frame must break the run, so the
    // second soft packet does not wake.
    detector.observe(softRMS, softOnset.size(), false);
    detector.observe(0, silentFrame.size(), false);
    checks.check(!detector.observe(softRMS, softOnset.size(), false), QStringLiteral("分离的轻微短音不拼成持续人声"));
    // For these two the last argument is true, the connected case: quieter speech must still count
    // as activity, while the noise floor at amplitude 5 must not.
    checks.check(detector.observe(ContentRecoveryGate::rms(quietSpeech), quietSpeech.size(), true),
        QStringLiteral("已连接时更轻的讲话也维持会话，不累计成静音"));
    checks.check(!detector.observe(ContentRecoveryGate::rms(noiseFloor), noiseFloor.size(), true),
        QStringLiteral("近静音底噪不会维持云会话"));

    ContentRecoveryGate gate;
    gate.begin(0);
    // Three quiet-speech packets, 300 ms in all, must leave the gate still waiting for a boundary.
    gate.filter(quietSpeech + quietSpeech + quietSpeech, 1.0, 0.0005);
    checks.check(gate.waitingForBoundary(), QStringLiteral("审核恢复的静音门槛独立，连续轻声不被当成停顿"));

    GentleAudioNormalizer rising;
    const QByteArray longSoft = pcm(60, 12);
    const QByteArray lifted = rising.process(longSoft);
    const double r = ContentRecoveryGate::rms(longSoft);
    const double o = ContentRecoveryGate::rms(lifted);
    // 12 frames are 7680 bytes and must stay so; the output RMS must exceed three times the
    // input's and stay within four times plus 1/32768.
    checks.check(lifted.size() == 7680 && o > 3 * r && o <= 4 * r + 1.0 / 32768,
        QStringLiteral("持续轻声逐步增强，最大4倍，样本数与时长不变"));
    const QByteArray loud = pcm(32767, 1) + pcm(-32768, 1);
    // A full-scale positive frame and then a full-scale negative one, arriving right after the
    // gain has risen, must pass through byte for byte.
    checks.check(rising.process(loud) == loud, QStringLiteral("轻声后突然的大音量不会继承增益或产生新削波"));
    const QByteArray normal = pcm(4000, 5);
    GentleAudioNormalizer unity;
    checks.check(unity.process(normal) == normal, QStringLiteral("正常音量不额外放大或衰减"));
    GentleAudioNormalizer floorNormalizer;
    const bool floorKept = floorNormalizer.process(noiseFloor) == noiseFloor;
    checks.check(floorKept && floorNormalizer.process(silentFrame) == silentFrame,
        QStringLiteral("近静音底噪不被主动拉高，纯静音样本不变"));
    GentleAudioNormalizer odd;
    // 1280 bytes of soft onset plus one stray byte: the output must be 1281 bytes and end with
    // that byte.
    const QByteArray oddOutput = odd.process(softOnset + QByteArray(1, '\x11'));
    checks.check(oddOutput.size() == 1281 && oddOutput.endsWith('\x11'),
        QStringLiteral("增益处理不丢字节，奇数残余由发送缓冲对齐"));

    // Stage B: the model.
    ValidationFixture::Knobs knobs;
    knobs.providerForm = ValidationFixture::ProviderForm::perConnection;
    knobs.emittedFixture = true;
    knobs.connectDelay = 0;
    knobs.drainDelay = 0.05;
    // The preferences file sits in the output directory; its stored value is read before the model
    // changes the source language, so check 20 can compare.
    const QString preferencesPath = run.output().filePath(QStringLiteral("fixture-preferences.json"));
    ValidationFixture fixture(preferencesPath, std::move(knobs));
    AppModel& model = fixture.model();
    SessionController& session = fixture.session();
    SessionRuntime& runtime = model.session();
    const std::shared_ptr<ValidationCapture> capture = fixture.capture();
    const auto& providers = fixture.providers();
    const QString preferenceKey = model.sourceLanguagePreferenceKey();
    const std::optional<QString> storedBefore = storedSourceLanguage(preferencesPath, preferenceKey);
    model.setSourceLanguage(SourceLanguage::automatic);
    co_await fixture.attachCapture();
    model.setRunning(true);
    // Backdated 9 s, so the silence clock starts long past; check 14 must then see it reset.
    runtime.lastAudibleAt = QDateTime::currentDateTime().addSecs(-9);

    // Calls the capture's audio callback, when one is set, with the packet's RMS and the current
    // uptime, as captured audio would arrive.
    auto deliver = [&capture](const QByteArray& packet) {
        if (capture->audio)
            capture->audio(packet, ContentRecoveryGate::rms(packet), systemUptime());
    };

    // 12
    deliver(silentFrame);
    deliver(softOnset);
    co_await nap();
    // One soft packet after silence must only fill the pre-roll, 640 + 1280 bytes, with no
    // provider created yet.
    checks.check(providers.empty() && runtime.preRoll == silentFrame + softOnset,
        QStringLiteral("等待确认轻声时保留起音，无云端请求"));
    // 13
    deliver(softOnset);
    std::function<bool()> firstConnection = [&providers, &runtime, &model] {
        return providers.size() == 1 && runtime.translator && model.subtitleHistory().size() == 1;
    };
    co_await waitFor(run, firstConnection);
    // The second soft packet confirms 80 ms, so the first provider must receive the pre-roll and
    // then that packet, 640 + 1280 + 1280 bytes, byte for byte.
    checks.check(providers.at(0)->receivedAudio == silentFrame + softOnset + softOnset,
        QStringLiteral("首次轻声触发连接，首包和后续音频逐字节完整发送"));
    // 14
    runtime.lastAudibleAt = QDateTime::currentDateTime().addSecs(-9);
    qint64 sentBefore = providers.at(0)->sentBytes;
    deliver(quietSpeech);
    co_await nap();
    // quietSpeech is 5 frames, 3200 bytes: the silence clock must now read under a second ago, and
    // all 3200 bytes must be sent.
    checks.check(runtime.lastAudibleAt.msecsTo(QDateTime::currentDateTime()) < 1000
            && providers.at(0)->sentBytes - sentBefore == 3200,
        QStringLiteral("持续低音量讲话重置静音时钟，采集PCM未删减，上传增益单独验证"));
    // 15
    sentBefore = providers.at(0)->sentBytes;
    deliver(noiseFloor);
    co_await nap();
    // The noise floor, also 3200 bytes, must be uploaded whole while connected, even though it is
    // below the activity threshold.
    checks.check(providers.at(0)->sentBytes - sentBefore == 3200,
        QStringLiteral("连接期间低于能量门槛的音频仍完整上传，不逐包删掉"));
    // 16
    runtime.lastAudibleAt = QDateTime::currentDateTime().addSecs(-9);
    // With the clock backdated again, maintenance must pause: no translator and no pausing
    // translator, one stop call on the provider, and the capture not stopped.
    session.startMaintenance();
    std::function<bool()> paused = [&model, &runtime] {
        return model.silencePaused() && !runtime.translator && !runtime.pausingTranslator;
    };
    co_await waitFor(run, paused);
    checks.check(providers.at(0)->stopCalls == 1 && !capture->stopped,
        QStringLiteral("真正静音八秒后仍暂停云翻译，并继续本机监听"));
    // 17
    deliver(noiseFloor);
    co_await nap();
    // While paused, the noise floor must not reconnect, and the pre-roll keeps at most 6400 bytes,
    // which is 10 frames or 200 ms.
    checks.check(providers.size() == 1 && runtime.preRoll.size() <= 6400,
        QStringLiteral("暂停后近静音底噪不重连，仅留200毫秒本地回看"));
    // 18
    deliver(softOnset);
    deliver(softOnset);
    std::function<bool()> secondConnection = [&providers, &runtime, &model] {
        return providers.size() == 2 && runtime.translator && model.subtitleHistory().size() == 2;
    };
    co_await waitFor(run, secondConnection);
    // Two soft packets, 80 ms in all, must open a second provider whose received audio ends with
    // both of them.
    checks.check(providers.at(1)->receivedAudio.endsWith(softOnset + softOnset),
        QStringLiteral("暂停后轻声自动继续，80毫秒确认期的开头完整保留"));
    // 19
    co_await session.stop();
    deliver(softOnset);
    deliver(softOnset);
    co_await nap();
    // After stop, further soft packets must start nothing: the model stays stopped, and there are
    // still two providers.
    checks.check(!model.running() && providers.size() == 2, QStringLiteral("手动停止后轻声不会重启采集或翻译"));
    // 20
    checks.check(storedSourceLanguage(preferencesPath, preferenceKey) == storedBefore,
        QStringLiteral("离线测试设置视频语种不会写入或覆盖用户偏好"));

    QJsonObject values;
    values.insert(QStringLiteral("passed"), true);
    values.insert(QStringLiteral("real_cloud_calls"), 0);
    values.insert(QStringLiteral("real_keychain_reads"), 0);
    values.insert(QStringLiteral("old_threshold"), AudioActivityDetector::loudThreshold);
    values.insert(QStringLiteral("wake_threshold"), AudioActivityDetector::wakeThreshold);
    values.insert(QStringLiteral("continuation_threshold"), AudioActivityDetector::keepAliveThreshold);
    values.insert(QStringLiteral("soft_confirmation_ms"), std::round(AudioActivityDetector::softWakeSeconds * 1000));
    values.insert(QStringLiteral("captured_pcm_modified"), false);
    values.insert(QStringLiteral("maximum_upload_gain"), GentleAudioNormalizer::maximumGain);
    co_return values;
}

} // namespace

ValidationMode QuietAudioValidation::mode()
{
    return { QStringLiteral("--validate-quiet-audio"), 1, QStringLiteral("轻声验证失败："), run, {} };
}

QCoro::Task<void> QuietAudioValidation::run(QStringList arguments)
{
    // The run harness executes checkQuietAudio, with credentialErrors as the set of failures, in
    // the directory given as the first argument.
    ValidationRun::Body body = checkQuietAudio;
    ValidationRun::Definition definition { QStringLiteral("quiet-audio-report.json"), QStringLiteral("轻声验证通过："),
        QStringLiteral(" 项，无真实云调用。"), ValidationChecks::credentialErrors() };
    QString directory = arguments.at(0);
    co_await ValidationRun::perform(std::move(definition), std::move(directory), std::move(body));
}

} // namespace sonvela
