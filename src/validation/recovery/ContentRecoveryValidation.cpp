#include "validation/recovery/ContentRecoveryValidation.h"

#include "core/async/AsyncWait.h"
#include "core/audio/AudioActivityDetector.h"
#include "core/base/Uptime.h"
#include "core/recovery/ContentRecoveryGate.h"
#include "core/recovery/TranslationRecoveryPolicy.h"
#include "core/session/TranslationEvent.h"
#include "validation/fixtures/ValidationFixture.h"
#include "validation/harness/ValidationFailure.h"
#include "validation/harness/ValidationRun.h"
#include "validation/harness/ValidationPause.h"

#include <QDateTime>
#include <QJsonObject>
#include <QtEndian>

#include <algorithm>

namespace sonvela {

namespace {

// frames × 20 ms of 16 kHz mono PCM16 (320 samples a frame), every sample the value, low byte first.
QByteArray pcm(qint16 value, int frames)
{
    QByteArray data(frames * 640, Qt::Uninitialized);
    for (int i = 0; i < frames * 320; ++i)
        qToLittleEndian<qint16>(value, data.data() + 2 * i);
    return data;
}

const QByteArray quiet180 = pcm(0, 9);
const QByteArray voice80 = pcm(4000, 4);
const QByteArray voice200 = pcm(8000, 10);
const QByteArray quietThenVoice = quiet180 + voice80;
const QByteArray voiceThenQuiet = voice200 + quiet180 + pcm(0, 1);

QString refusal()
{
    return ContentRecoveryGate::blockedMessage.toString();
}

// Polls every 10 ms until the condition holds or 5 s of wall clock pass; a last look decides whether
// the wait's sentence (numbered with the checks recorded before it) passes.
QCoro::Task<void> waitUntil(ValidationChecks& checks, std::function<bool()> condition)
{
    const QDateTime deadline = QDateTime::currentDateTime().addMSecs(5000);
    while (!condition() && QDateTime::currentDateTime() < deadline)
        co_await validationPause(0.01);
    const bool holds = condition();
    checks.check(holds, QStringLiteral("异步恢复在验证期限内完成（") + QString::number(checks.count()) + QStringLiteral("）"));
}

bool allZero(const QByteArray& data)
{
    return std::all_of(data.begin(), data.end(), [](char byte) { return byte == 0; });
}

bool linesContain(const AppModel& model, const QString& text)
{
    const QList<SubtitleLine>& lines = model.subtitleLines();
    return std::any_of(lines.begin(), lines.end(), [&text](const SubtitleLine& line) { return line.text.contains(text); });
}

TranslationSentence sentence(const char* id, const char* source, const QString& target, int64_t start, int64_t end,
    bool isFinal)
{
    TranslationSentence result;
    result.id = QString::fromUtf8(id);
    result.sourceText = QString::fromUtf8(source);
    result.targetText = target;
    result.startTime = start;
    result.endTime = end;
    result.isFinal = isFinal;
    result.receivedUptime = systemUptime();
    return result;
}

void deliver(const std::shared_ptr<ValidationProvider>& provider, const TranslationSentence& value)
{
    if (provider->callbacks && provider->callbacks->onEvent)
        provider->callbacks->onEvent(TranslationEvent::makeSentence(value));
}

void refuse(const std::shared_ptr<ValidationProvider>& provider)
{
    if (provider->callbacks && provider->callbacks->onFailure)
        provider->callbacks->onFailure(refusal());
}

void feed(const std::shared_ptr<ValidationCapture>& capture, const QByteArray& data, double level, double at)
{
    if (capture->audio)
        capture->audio(data, level, at);
}

TranslationSentence s1() { return sentence("same-id", "final", QStringLiteral("前一句定稿"), 0, 900, true); }
TranslationSentence s2() { return sentence("partial", "unfinished", QStringLiteral("未定稿部分"), 901, 1000, false); }
TranslationSentence s3() { return sentence("same-id", "next", QStringLiteral("下一句正常字幕"), 0, 100, true); }
TranslationSentence s4() { return sentence("late", "old", QStringLiteral("迟到的旧字幕"), 1001, 1100, true); }
TranslationSentence s5() { return sentence("same-id", "final", QStringLiteral("恢复后的定稿"), 0, 100, true); }
TranslationSentence s6() { return sentence("timed-final", "final", QStringLiteral("超时前定稿"), 0, 100, true); }

// The seventeen scenarios on private gates, with synthetic PCM and fixed capture times.
void checkGates(ValidationChecks& checks)
{
    const QByteArray fragment11 = voice200.left(11);
    const QByteArray shortPause = pcm(0, 5);
    const QByteArray loudFrame = pcm(4000, 1);

    ContentRecoveryGate a;
    checks.check(a.begin(100), QStringLiteral("首次拒绝进入隔离，开启恢复预算"));
    checks.check(a.filter(voice200, 99, 0.008).isEmpty(), QStringLiteral("错误前已排队的回调不会进入新连接"));
    checks.check(a.filter(voice200, 100.1, 0.008).isEmpty(), QStringLiteral("与错误时间交叠的整包音频保守丢弃"));
    a.filter(shortPause, 101.0, 0.008);
    a.filter(loudFrame, 101.1, 0.008);
    a.filter(shortPause, 101.2, 0.008);
    checks.check(a.waitingForBoundary(), QStringLiteral("两个分离的短停顿不拼成一个边界"));

    ContentRecoveryGate b;
    b.begin(0);
    const QByteArray first = b.filter(quietThenVoice.left(1031), 2.0, 0.008);
    const QByteArray second = b.filter(quietThenVoice.mid(1031), 2.1, 0.008);
    checks.check(first.isEmpty() && second == voice80 && !b.waitingForBoundary(),
        QStringLiteral("180毫秒停顿后同包的下一句起音逐字节保留，支持碎包"));
    const bool quietReason = b.boundaryReason() == ContentRecoveryGate::BoundaryReason::quiet;
    checks.check(quietReason && !b.releaseIfTimedOut(4), QStringLiteral("短停顿提前恢复后，原3秒期限不会再次隔离正常音频"));

    ContentRecoveryGate c;
    c.begin(100);
    c.filter(fragment11, 100.5, 0.0005);
    const QByteArray heldA = c.filter(voice200, 101.0, 0.0005);
    const QByteArray heldB = c.filter(voice200, 102.8, 0.0005);
    checks.check(heldA.isEmpty() && heldB.isEmpty() && c.waitingForBoundary(),
        QStringLiteral("持续背景声在隔离期内不上传，也不会冒充安静边界"));
    const QByteArray heldC = c.filter(voice200, 103.1, 0.0005);
    checks.check(heldC.isEmpty() && !c.waitingForBoundary()
            && c.boundaryReason() == ContentRecoveryGate::BoundaryReason::maximumWait,
        QStringLiteral("3秒到期自动解除等待，与期限交叠的整包保守丢弃"));
    checks.check(c.discardedBytes() == 11 + 3 * 6400, QStringLiteral("超时清除残留碎包，丢弃计量不遗漏也不重复"));
    checks.check(c.filter(voice200, 102.9, 0.0005).isEmpty(), QStringLiteral("超时后迟到的隔离期回调仍不能进入新连接"));
    checks.check(c.filter(voice80, 103.3, 0.0005) == voice80, QStringLiteral("持续有声没有安静停顿时，期限之后的新音频完整通过"));
    checks.check(c.begin(104) && c.begin(105) && !c.begin(106), QStringLiteral("超时恢复仍占用同一个每分钟三次预算"));

    ContentRecoveryGate d;
    d.begin(100);
    d.filter(fragment11, 101.0, 0.0005);
    checks.check(!d.releaseIfTimedOut(102.999) && d.waitingForBoundary(), QStringLiteral("维护计时不会提前解除3秒隔离"));
    checks.check(d.releaseIfTimedOut(103.0) && d.discardedBytes() == 11 && !d.releaseIfTimedOut(104.0),
        QStringLiteral("没有采集回调时计时也会解除等待且只执行一次"));
    checks.check(d.filter(quiet180, 102.9, 0.0005).isEmpty() && d.filter(voice80, 103.3, 0.0005) == voice80,
        QStringLiteral("维护计时释放后，旧安静包被丢弃而未来新音频可通过"));

    checks.check(a.begin(101) && a.begin(102) && !a.begin(103), QStringLiteral("每60秒最多自动恢复三次"));
    checks.check(a.begin(161), QStringLiteral("恢复预算随时间窗口释放"));
}

// The standard fixture with a new provider per connection and no fixture sentence. `delayed`: the first
// provider connects at once, later ones after 0.08 s.
ValidationFixture::Knobs runKnobs(bool delayed)
{
    ValidationFixture::Knobs knobs;
    knobs.providerForm = ValidationFixture::ProviderForm::perConnection;
    knobs.emittedFixture = false;
    knobs.connectDelay = 0;
    if (delayed) {
        auto made = std::make_shared<int>(0);
        knobs.prepareProvider = [made](ValidationProvider& provider) {
            provider.connectDelay = (*made)++ == 0 ? 0 : 0.08;
        };
    }
    return knobs;
}

QCoro::Task<QJsonObject> checkContentRecovery(ValidationRun& run)
{
    ValidationChecks& checks = run.checks();
    checkGates(checks);

    const QString preferences = run.output().filePath(QStringLiteral("fixture-preferences.json"));

    // Run 1.
    ValidationFixture fixture1(preferences, runKnobs(true));
    AppModel& model1 = fixture1.model();
    SessionController& session1 = fixture1.session();
    SessionRuntime& runtime1 = model1.session();
    const std::shared_ptr<ValidationCapture> capture1 = fixture1.capture();
    const auto& providers1 = fixture1.providers();

    co_await fixture1.attachCapture();
    model1.setRunning(true);
    feed(capture1, voice80, 0.1, systemUptime());
    std::function<bool()> firstConnected = [&] { return runtime1.translator && providers1.size() == 1; };
    co_await waitUntil(checks, firstConnected);
    const std::shared_ptr<ValidationProvider> p1 = providers1.at(0);

    deliver(p1, s1());
    deliver(p1, s2());
    checks.check(model1.subtitleHistory().size() == 1, QStringLiteral("记录只含已有定稿"));

    refuse(p1);
    checks.check(model1.running() && !capture1->stopped && p1->cancelled && !runtime1.translator
            && runtime1.preRoll.isEmpty() && runtime1.contentRecovery.waitingForBoundary(),
        QStringLiteral("拒绝只关闭旧云连接、清空旧缓存，采集继续运行"));
    checks.check(model1.subtitleHistory().size() == 1 && linesContain(model1, QStringLiteral("前一句定稿"))
            && !linesContain(model1, QStringLiteral("未定稿部分")),
        QStringLiteral("保留定稿字幕和记录，只撤下失败的未定稿"));

    const qint64 s0 = p1->sentBytes;
    const double u = systemUptime();
    feed(capture1, voice200, 0.2, u - 1);
    feed(capture1, voice200, 0.2, u + 1);
    co_await validationPause(0.03);
    co_await session1.connectTranslator();
    checks.check(providers1.size() == 1 && p1->sentBytes == s0 && runtime1.preRoll.isEmpty(),
        QStringLiteral("隔离期间不创建云会话，不上传或重放拒绝段尾部"));

    feed(capture1, voiceThenQuiet, 0.2, u + 1.5);
    co_await validationPause(0.03);
    checks.check(providers1.size() == 1 && !runtime1.contentRecovery.waitingForBoundary()
            && runtime1.preRoll.size() <= 6400 && allZero(runtime1.preRoll),
        QStringLiteral("混合包仅留下静音尾部时，重新测量音量，不误启云翻译"));

    // Re-armed by hand: a fresh gate that begins a recovery at u.
    runtime1.contentRecovery.reset();
    runtime1.preRoll.clear();
    runtime1.audioActivity = AudioActivityDetector();
    runtime1.contentRecovery.begin(u);
    feed(capture1, quietThenVoice, 0.1, u + 2);
    std::function<bool()> secondConnecting = [&] { return providers1.size() == 2 && runtime1.connectingClient; };
    co_await waitUntil(checks, secondConnecting);
    const std::shared_ptr<ValidationProvider> p2 = providers1.at(1);

    feed(capture1, voice80, 0.1, u + 2.2);
    std::function<bool()> secondActive = [&] { return runtime1.translator == p2; };
    co_await waitUntil(checks, secondActive);
    checks.check(p2->receivedAudio == voice80 + voice80 && p1->sentBytes == s0,
        QStringLiteral("重连期间仅缓冲下一句，恰好送出一次，未夹带旧缓存"));
    checks.check(linesContain(model1, QStringLiteral("前一句定稿")), QStringLiteral("重连就绪不会清空上一条定稿"));

    deliver(p2, s3());
    checks.check(model1.subtitleHistory().size() == 2 && linesContain(model1, QStringLiteral("下一句正常字幕")),
        QStringLiteral("新连接时间从零开始、句子ID重用，仍能延续字幕并保留独立记录"));

    refuse(p1);
    deliver(p1, s4());
    checks.check(runtime1.translator == p2 && model1.subtitleHistory().size() == 2,
        QStringLiteral("旧连接迟到的拒绝与字幕不能污染新会话"));

    for (int pass = 0; pass < 2; ++pass) {
        refuse(providers1.back());
        const size_t n = providers1.size();
        const double t = systemUptime();
        feed(capture1, quiet180, 0, t + 1);
        co_await validationPause(0.02);
        checks.check(providers1.size() == n && model1.running() && runtime1.preRoll.size() <= 6400
                && allZero(runtime1.preRoll),
            QStringLiteral("边界后仍无声不启用云翻译（第") + QString::number(n) + QStringLiteral("次）"));
        feed(capture1, voice80, 0.1, t + 2);
        std::function<bool()> reconnected = [&] { return providers1.size() == n + 1 && runtime1.translator; };
        co_await waitUntil(checks, reconnected);
        deliver(providers1.back(), s5());
    }

    refuse(providers1.back());
    std::function<bool()> stopped1 = [&] { return !model1.running(); };
    co_await waitUntil(checks, stopped1);
    checks.check(capture1->stopped && providers1.size() == 4 && model1.status().contains(QStringLiteral("多次内容检查")),
        QStringLiteral("第四次拒绝停止自动恢复，成功字幕不重置次数上限"));

    // Run 2, with the maintenance tick.
    {
        ValidationFixture fixture2(preferences, runKnobs(false));
        AppModel& model2 = fixture2.model();
        SessionController& session2 = fixture2.session();
        SessionRuntime& runtime2 = model2.session();
        const std::shared_ptr<ValidationCapture> capture2 = fixture2.capture();
        const auto& providers2 = fixture2.providers();

        co_await fixture2.attachCapture();
        model2.setRunning(true);
        feed(capture2, voice80, 0.1, systemUptime());
        std::function<bool()> q1Connected = [&] { return runtime2.translator && providers2.size() == 1; };
        co_await waitUntil(checks, q1Connected);
        const std::shared_ptr<ValidationProvider> q1 = providers2.at(0);

        deliver(q1, s6());
        const double u2 = systemUptime();
        refuse(q1);
        session2.startMaintenance();

        co_await validationPause(0.25);
        feed(capture2, voice200, 0.2, systemUptime());
        co_await validationPause(0.25);
        feed(capture2, voice200, 0.2, systemUptime());
        checks.check(runtime2.contentRecovery.waitingForBoundary() && runtime2.preRoll.isEmpty() && providers2.size() == 1,
            QStringLiteral("实际采集路径的持续有声在隔离期内不创建云连接"));

        std::function<bool()> released = [&] { return !runtime2.contentRecovery.waitingForBoundary(); };
        co_await waitUntil(checks, released);
        checks.check(systemUptime() - u2 >= 3.0
                && runtime2.contentRecovery.boundaryReason() == ContentRecoveryGate::BoundaryReason::maximumWait
                && providers2.size() == 1 && model2.status() == QStringLiteral("已跳过当前片段，等待后续声音…"),
            QStringLiteral("实际维护计时按3秒上限释放，不因无后续音频而开启云连接"));

        feed(capture2, voice200, 0.2, u2 + 2.0);
        const double t16 = systemUptime();
        feed(capture2, quiet180, 0, t16 + 0.2);
        co_await validationPause(0.03);
        checks.check(providers2.size() == 1 && allZero(runtime2.preRoll),
            QStringLiteral("维护释放后，迟到旧语音和当前纯静音都不会触发云翻译"));

        runtime2.preRoll.clear();
        const double t17 = systemUptime();
        feed(capture2, voice80, 0.1, t17 + 0.3);
        std::function<bool()> q2Connected = [&] { return providers2.size() == 2 && runtime2.translator; };
        co_await waitUntil(checks, q2Connected);
        checks.check(providers2.at(1)->receivedAudio == voice80 && q1->cancelled && model2.subtitleHistory().size() == 1,
            QStringLiteral("无需暂停视频，新音频在超时后自动连接、只送一次并保留定稿记录"));

        co_await session2.stop();
    }

    // The user's stop while the gate waits: late audio restarts nothing.
    runtime1.startupFailure.reset();
    model1.setRunning(true);
    runtime1.capture = capture1;
    runtime1.contentRecovery.reset();
    session1.handleTranslationFailure(refusal());
    co_await session1.stop();
    const size_t n = providers1.size();
    const double t = systemUptime();
    feed(capture1, quietThenVoice, 0.1, t + 6);
    co_await validationPause(0.03);
    checks.check(!model1.running() && !runtime1.contentRecovery.waitingForBoundary() && providers1.size() == n,
        QStringLiteral("用户停止后，迟到音频不能自动重启"));
    checks.check(!TranslationRecoveryPolicy::delay(refusal(), rawValue(RealtimeProviderID::sonvela), 0).has_value(),
        QStringLiteral("内容拒绝不会混入重放缓存的普通网络重试"));

    QJsonObject values;
    values.insert(QStringLiteral("passed"), true);
    values.insert(QStringLiteral("real_cloud_calls"), 0);
    values.insert(QStringLiteral("real_keychain_reads"), 0);
    values.insert(QStringLiteral("quiet_boundary_ms"), ContentRecoveryGate::quietBoundaryMs);
    values.insert(QStringLiteral("maximum_boundary_wait_seconds"), ContentRecoveryGate::maximumBoundaryWait);
    values.insert(QStringLiteral("maximum_recoveries_per_minute"), ContentRecoveryGate::maximumRecoveries);
    values.insert(QStringLiteral("exact_word_localization_supported"), false);
    co_return values;
}

} // namespace

ValidationMode ContentRecoveryValidation::mode()
{
    return { QStringLiteral("--validate-content-recovery"), 1, QStringLiteral("局部恢复验证失败："), run, {} };
}

QCoro::Task<void> ContentRecoveryValidation::run(QStringList arguments)
{
    ValidationRun::Body body = checkContentRecovery;
    ValidationRun::Definition definition { QStringLiteral("content-recovery-report.json"),
        QStringLiteral("局部恢复验证通过："), QStringLiteral(" 项，未上传拒绝内容或访问真实凭证。"),
        ValidationChecks::credentialErrors() };
    QString directory = arguments.at(0);
    co_await ValidationRun::perform(std::move(definition), std::move(directory), std::move(body));
}

} // namespace sonvela
