// The capture's value types and its handling of buffers: conversion to 16 kHz mono PCM16, RMS, the
// first-buffer and format reports, callbacks after they were cleared.

#include "core/audio/PCMDownmixer.h"
#include "core/capture/AudioCaptureConverter.h"
#include "core/capture/AudioCaptureOutput.h"
#include "core/capture/AudioSource.h"
#include "core/capture/CaptureError.h"
#include "platform/pulse/PulseError.h"

#include <QStringList>
#include <QtEndian>
#include <gtest/gtest.h>
#include <pulse/def.h>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using namespace sonvela;

namespace {

// Reads the bytes as little-endian signed 16-bit samples, two bytes each. The `i + 1 < size` test
// drops a trailing odd byte, so three bytes give one sample and an empty array gives none.
std::vector<qint16> samplesOf(const QByteArray& data)
{
    std::vector<qint16> samples;
    for (qsizetype i = 0; i + 1 < data.size(); i += 2)
        samples.push_back(qFromLittleEndian<qint16>(data.constData() + i));
    return samples;
}

// The buffer only points at the vector's storage, so the vector must outlive every use of the
// buffer. frameCount is the float count divided by channels: 640 stereo floats give 320 frames.
// The format's third field is set as in every accepted case below.
AudioCaptureBuffer bufferOf(const std::vector<float>& interleaved, double sampleRate, int channels)
{
    AudioCaptureBuffer buffer;
    buffer.format = AudioBufferFormat { sampleRate, channels, true };
    buffer.samples = interleaved.data();
    buffer.frameCount = static_cast<qsizetype>(interleaved.size()) / channels;
    return buffer;
}

// Packet data, level and uptime are pushed in the same callback, so index i of the three vectors
// always describes the same packet. Diagnostics and failures record the other two callbacks.
struct Delivered {
    std::vector<QByteArray> packets;
    std::vector<double> levels;
    std::vector<double> uptimes;
    QStringList diagnostics;
    int failures = 0;

    // The lambdas capture `this`, so this object must outlive the output's use of them or be
    // detached by clearCallbacks first. The cleared-callbacks test calls attach a second time on
    // the same output.
    void attach(AudioCaptureOutput& output)
    {
        output.setCallbacks([this](const QByteArray& data, double level, double uptime) {
            packets.push_back(data);
            levels.push_back(level);
            uptimes.push_back(uptime);
        },
            [this](const QString& message) { diagnostics << message; }, [this] { ++failures; });
    }
};

} // namespace

TEST(AudioCaptureFormat, SourceRawValuesAndOrder)
{
    // The order of allCases is checked exactly, chrome first. Lookup by raw value is exact: a
    // changed case or a trailing space yields nullopt.
    EXPECT_EQ(allCases<AudioSource>(), (std::vector<AudioSource> { AudioSource::chrome, AudioSource::system }));
    EXPECT_EQ(rawValue(AudioSource::chrome), QStringLiteral("Google Chrome"));
    EXPECT_EQ(rawValue(AudioSource::system), QStringLiteral("Mac 本机"));
    for (AudioSource source : allCases<AudioSource>())
        EXPECT_EQ(fromRawValue<AudioSource>(rawValue(source)), source);
    EXPECT_EQ(fromRawValue<AudioSource>(QStringLiteral("google chrome")), std::nullopt);
    EXPECT_EQ(fromRawValue<AudioSource>(QStringLiteral("Mac 本机 ")), std::nullopt);
    // The user sees display names; the raw values stay the stored ones.
    EXPECT_EQ(displayName(AudioSource::chrome), QStringLiteral("Google Chrome"));
    // Chrome's display name equals its raw value; the system source's does not.
    EXPECT_EQ(displayName(AudioSource::system), QStringLiteral("系统音频"));
}

TEST(AudioCaptureFormat, ErrorDescriptions)
{
    // The argument is appended after the fixed text of the description.
    EXPECT_EQ(CaptureError::unexpectedAudioFormat(QStringLiteral("48000 Hz")).errorDescription(),
        QStringLiteral("音频格式不符合 16 kHz 单声道 PCM：48000 Hz"));
    EXPECT_EQ(CaptureError::permissionDenied().errorDescription(),
        QStringLiteral("声音服务器拒绝了 Quillory 的录音；请在声音服务器或沙盒的权限设置中允许它录音，退出并重新打开后重试。"));
    EXPECT_EQ(CaptureError::noDisplay().errorDescription(), QStringLiteral("没有可捕获的显示器"));
    EXPECT_EQ(CaptureError::noChrome().errorDescription(), QStringLiteral("未发现运行中的 Chrome。请打开 Chrome 后重试。"));
    // what() carries the same text as errorDescription, as UTF-8 bytes.
    EXPECT_STREQ(CaptureError::noDisplay().what(), "没有可捕获的显示器");
    // noChrome leaves its three optional fields empty.
    EXPECT_EQ(CaptureError::noChrome().failureReason(), std::nullopt);
    EXPECT_EQ(CaptureError::noChrome().recoverySuggestion(), std::nullopt);
    EXPECT_EQ(CaptureError::noChrome().helpAnchor(), std::nullopt);
}

TEST(AudioCaptureFormat, CommonSoundServerFailuresAreDescribedInChineseAndKeepTheirRawText)
{
    struct Case {
        int code;
        const char* description;
        const char* rawText;
    };
    const std::vector<Case> cases = {
        { PA_ERR_CONNECTIONREFUSED, "无法连接声音服务器（未运行或拒绝连接）", "Connection refused" },
        { PA_ERR_INVALIDSERVER, "找不到声音服务器", "Invalid server" },
        { PA_ERR_CONNECTIONTERMINATED, "与声音服务器的连接已断开", "Connection terminated" },
        { PA_ERR_TIMEOUT, "声音服务器响应超时", "Timeout" },
        { PA_ERR_ACCESS, "声音服务器拒绝访问", "Access denied" },
        // A rarer failure keeps libpulse's text.
        { PA_ERR_NOTSUPPORTED, "Not supported", "Not supported" },
    };
    // The five common codes get the Chinese text both in description() and in what(), while
    // rawText() keeps libpulse's English. PA_ERR_NOTSUPPORTED falls back to the raw text in both.
    // Streaming rawText into each failure names the case.
    for (const Case& c : cases) {
        const PulseError error(c.code);
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.description(), QString::fromUtf8(c.description)) << c.rawText;
        EXPECT_STREQ(error.what(), c.description) << c.rawText;
        EXPECT_EQ(error.rawText(), QString::fromUtf8(c.rawText)) << c.rawText;
    }
}

TEST(AudioCaptureFormat, ConversionClampsScalesAndRoundsHalfAwayFromZero)
{
    struct Case {
        const char* name;
        std::vector<float> interleaved;
        int channels;
        qint16 expected;
    };
    // Worked values: a stereo frame is mixed as (left + right) × 0.7071, then scaled by 32767 and
    // clamped to ±32767. So (0.8, 0.8) gives 1.131, which clamps to 32767, and 0.5 gives 16383.5,
    // which rounds to 16384. NaN counts as positive full scale even beside a finite channel.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    const std::vector<Case> cases = {
        { "stereo sum above one is clamped", { 0.8f, 0.8f }, 2, 32767 },
        { "stereo sum below minus one gives -32767, never -32768", { -0.8f, -0.8f }, 2, -32767 },
        { "mono half rounds away from zero", { 0.5f }, 1, 16384 },
        { "mono minus half rounds away from zero", { -0.5f }, 1, -16384 },
        { "mono below the half rounds down", { 0.25f }, 1, 8192 }, // 8191.75
        { "stereo equal-power sum", { 0.5f, 0.0f }, 2, 11585 }, // 0.35355 × 32767 = 11584.87
        { "opposite channels cancel", { 0.3f, -0.3f }, 2, 0 },
        { "not a number counts as full scale", { nan }, 1, 32767 },
        { "stereo not a number counts as full scale", { nan, 0.1f }, 2, 32767 },
        { "minus infinity clamps", { -infinity }, 1, -32767 },
    };
    for (const Case& c : cases) {
        // Each case converts a single frame, so the output must be exactly two bytes.
        const ConvertedAudio converted = AudioCaptureConverter::convert(c.interleaved.data(), 1, c.channels);
        ASSERT_EQ(converted.data.size(), 2) << c.name;
        EXPECT_EQ(samplesOf(converted.data).front(), c.expected) << c.name;
    }
}

// Long buffers take the vector path (four frames at a time) and the scalar path for the rest: both must
// follow the plain rule, written here with the shared stereo rule and std::round.
TEST(AudioCaptureFormat, LongBuffersFollowThePlainRuleSampleBySample)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    std::vector<float> interleaved;
    uint32_t state = 12345;
    // A linear congruential generator: the top 24 bits divided by 2^24 give [0, 1), which is
    // stretched to [-1.2, 1.2). Some mixed samples therefore pass full scale and exercise the
    // clamp.
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / static_cast<float>(1 << 24) * 2.4f - 1.2f; // [-1.2, 1.2)
    };
    // 4003 frames are 1000 groups of four plus 3 frames left for the scalar path.
    for (int i = 0; i < 4003; ++i) { // not a multiple of four
        interleaved.push_back(next());
        interleaved.push_back(next());
    }
    // Exact halves after scaling, and values that must clamp, at several positions within a group of four.
    const std::vector<std::pair<float, float>> special = { { 0.5f / 32767.0f / 0.70710677f, 0.0f }, { 0.8f, 0.8f },
        { -0.8f, -0.8f }, { nan, 0.2f }, { -infinity, 0.0f }, { infinity, -infinity }, { 0.0f, -0.0f },
        { 1.0f, -1.0f }, { 0.25f, 0.25f } };
    // For k = 0 to 8, index 5k + k mod 4 places the special frames at 0, 6, 12, 18, 20, 26, 32, 38
    // and 40. Both channels of each are overwritten.
    for (size_t k = 0; k < special.size(); ++k) {
        interleaved[2 * (5 * k + k % 4)] = special[k].first;
        interleaved[2 * (5 * k + k % 4) + 1] = special[k].second;
    }
    const qsizetype frames = static_cast<qsizetype>(interleaved.size()) / 2;

    const ConvertedAudio converted = AudioCaptureConverter::convert(interleaved.data(), frames, 2);
    ASSERT_EQ(converted.data.size(), frames * 2);
    const std::vector<qint16> samples = samplesOf(converted.data);
    double sum = 0;
    for (qsizetype i = 0; i < frames; ++i) {
        // The expected sample comes from the shared monoSample rule and std::round, which rounds
        // halves away from zero. ASSERT stops at the first mismatching frame instead of reporting
        // thousands.
        const double x = PCMDownmixer::monoSample(interleaved[2 * i], interleaved[2 * i + 1]);
        sum += x * x;
        ASSERT_EQ(samples[static_cast<size_t>(i)], static_cast<qint16>(std::round(x * 32767.0))) << "frame " << i;
    }
    // The level is compared with the root mean square of the mixed double values, not of the
    // 16-bit samples, within 1e-12.
    EXPECT_NEAR(converted.rmsLevel, std::sqrt(sum / static_cast<double>(frames)), 1e-12);
}

TEST(AudioCaptureFormat, RmsLevelComesFromTheClampedValues)
{
    // 0.8 on both channels mixes to 1.131, which clamps to 1.0. Every frame is then at full scale
    // and the RMS is exactly 1.0, not 1.131. 320 frames give 640 bytes.
    const std::vector<float> loud(2 * 320, 0.8f); // constant 0.8 on both channels
    const ConvertedAudio clamped = AudioCaptureConverter::convert(loud.data(), 320, 2);
    EXPECT_DOUBLE_EQ(clamped.rmsLevel, 1.0);
    EXPECT_EQ(clamped.data.size(), 640);

    // Alternating ±0.5 mono: each square is 0.25, the mean is 0.25 and the RMS is 0.5.
    std::vector<float> square(160);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = i % 2 == 0 ? 0.5f : -0.5f;
    EXPECT_DOUBLE_EQ(AudioCaptureConverter::convert(square.data(), 160, 1).rmsLevel, 0.5);

    // Silence must give an RMS of exactly zero and all-zero bytes.
    const std::vector<float> silence(640, 0.0f);
    const ConvertedAudio quiet = AudioCaptureConverter::convert(silence.data(), 320, 2);
    EXPECT_EQ(quiet.rmsLevel, 0.0);
    EXPECT_EQ(quiet.data, QByteArray(640, '\0'));
}

TEST(AudioCaptureFormat, FirstBufferIsDescribedOnceAndUsableBuffersAreDelivered)
{
    AudioCaptureOutput output;
    Delivered delivered;
    delivered.attach(output);
    const std::vector<float> stereo(2 * 320, 0.25f);

    // The uptime passed in reaches the callback unchanged.
    EXPECT_TRUE(output.handleBuffer(bufferOf(stereo, 16000, 2), 12.5));
    EXPECT_TRUE(output.handleBuffer(bufferOf(stereo, 16000, 2), 12.52));
    const std::vector<float> mono(320, 0.25f);
    EXPECT_TRUE(output.handleBuffer(bufferOf(mono, 16000, 1), 12.54));

    // Only the first buffer produces a diagnostic, naming its stereo format. A later mono buffer
    // at the same rate is accepted without a new diagnostic.
    EXPECT_EQ(delivered.diagnostics, QStringList { QStringLiteral("收到音频回调：16000 Hz / 2 声道") });
    ASSERT_EQ(delivered.packets.size(), 3u);
    EXPECT_EQ(delivered.uptimes, (std::vector<double> { 12.5, 12.52, 12.54 }));
    EXPECT_EQ(delivered.packets[0].size(), 640);
    // Stereo 0.25 + 0.25 mixes to 0.35355, and × 32767 that rounds to 11585. Mono 0.25 gives
    // 8191.75, which rounds to 8192.
    EXPECT_EQ(samplesOf(delivered.packets[0]).front(), 11585); // 0.5 × 0.7071 × 32767
    EXPECT_EQ(samplesOf(delivered.packets[2]).front(), 8192);
    EXPECT_EQ(delivered.failures, 0);
    EXPECT_TRUE(output.firstAudioBufferReported());
    EXPECT_FALSE(output.formatProblemReported());
}

TEST(AudioCaptureFormat, WrongFormatIsReportedOncePerObjectAndAlwaysRefused)
{
    const std::vector<float> samples(2 * 960, 0.1f);
    struct Case {
        const char* name;
        std::optional<AudioBufferFormat> format;
        QString firstDiagnostic;
    };
    // Only exactly 16000 Hz, one or two channels and the flag set are accepted. The diagnostic
    // prints the rate without its fraction, so 16000.5 appears as 16000. A missing format prints 0
    // Hz and 0 channels.
    const std::vector<Case> cases = {
        { "48 kHz", AudioBufferFormat { 48000, 2, true }, QStringLiteral("收到音频回调：48000 Hz / 2 声道") },
        { "six channels", AudioBufferFormat { 16000, 6, true }, QStringLiteral("收到音频回调：16000 Hz / 6 声道") },
        { "16-bit samples", AudioBufferFormat { 16000, 2, false }, QStringLiteral("收到音频回调：16000 Hz / 2 声道") },
        { "fractional rate", AudioBufferFormat { 16000.5, 1, true }, QStringLiteral("收到音频回调：16000 Hz / 1 声道") },
        { "no format", std::nullopt, QStringLiteral("收到音频回调：0 Hz / 0 声道") },
    };
    for (const Case& c : cases) {
        AudioCaptureOutput output;
        Delivered delivered;
        delivered.attach(output);
        AudioCaptureBuffer buffer;
        buffer.format = c.format;
        buffer.samples = samples.data();
        buffer.frameCount = 960;
        // Refused every time, so that the capture ends; reported once.
        EXPECT_FALSE(output.handleBuffer(buffer, 1.0)) << c.name;
        // The repeated buffer is still refused, but adds neither a second diagnostic nor a second
        // failure.
        EXPECT_FALSE(output.handleBuffer(buffer, 1.02)) << c.name;
        EXPECT_EQ(delivered.diagnostics,
            (QStringList { c.firstDiagnostic, QStringLiteral("音频格式不符：需要 16 kHz 单声道或双声道 PCM") }))
            << c.name;
        // Exactly one failure callback per output object, however many buffers are refused.
        EXPECT_EQ(delivered.failures, 1) << c.name;
        EXPECT_TRUE(delivered.packets.empty()) << c.name;
        EXPECT_TRUE(output.formatProblemReported()) << c.name;
    }
}

TEST(AudioCaptureFormat, InvalidAndEmptyBuffersDeliverNothing)
{
    AudioCaptureOutput output;
    Delivered delivered;
    delivered.attach(output);
    const std::vector<float> samples(640, 0.1f);
    AudioCaptureBuffer invalid = bufferOf(samples, 48000, 2);
    invalid.isValid = false;
    EXPECT_TRUE(output.handleBuffer(invalid, 1.0)); // described (first buffer), but neither checked nor delivered
    // An empty buffer in the right format is accepted and delivers no packet. The diagnostic stays
    // the one naming the invalid buffer's 48000 Hz format.
    AudioCaptureBuffer empty = bufferOf(samples, 16000, 2);
    empty.frameCount = 0;
    EXPECT_TRUE(output.handleBuffer(empty, 1.1));
    EXPECT_EQ(delivered.diagnostics, QStringList { QStringLiteral("收到音频回调：48000 Hz / 2 声道") });
    EXPECT_EQ(delivered.failures, 0);
    EXPECT_TRUE(delivered.packets.empty());
}

TEST(AudioCaptureFormat, ClearedCallbacksReceiveNothingButTheOnceOnlyFlagsStay)
{
    AudioCaptureOutput output;
    Delivered delivered;
    delivered.attach(output);
    // Callbacks are cleared before any buffer arrives, so the wrong buffer and the interruption
    // below reach no one.
    output.clearCallbacks();
    const std::vector<float> wrong(2 * 960, 0.1f);
    output.handleBuffer(bufferOf(wrong, 48000, 2), 1.0);
    output.handleInterruption(QStringLiteral("Connection terminated"));
    EXPECT_TRUE(delivered.diagnostics.isEmpty());
    EXPECT_EQ(delivered.failures, 0);
    // The once-only flags are set even though nobody received the reports, which is why later
    // callbacks hear nothing.
    EXPECT_TRUE(output.firstAudioBufferReported());
    EXPECT_TRUE(output.formatProblemReported());

    delivered.attach(output); // new callbacks on the same object: nothing is reported twice
    // With formatProblemReported already set, this refusal reports neither a diagnostic nor a
    // failure to the new callbacks.
    output.handleBuffer(bufferOf(wrong, 48000, 2), 1.1);
    EXPECT_TRUE(delivered.diagnostics.isEmpty());
    EXPECT_EQ(delivered.failures, 0);
}

TEST(AudioCaptureFormat, InterruptionNamesTheReasonThenFails)
{
    AudioCaptureOutput output;
    Delivered delivered;
    delivered.attach(output);
    // An interruption gives one diagnostic, a fixed prefix followed by the reason text as given,
    // then one failure callback.
    output.handleInterruption(QStringLiteral("Connection terminated"));
    EXPECT_EQ(delivered.diagnostics, QStringList { QStringLiteral("音频采集已中断：Connection terminated") });
    EXPECT_EQ(delivered.failures, 1);
}
