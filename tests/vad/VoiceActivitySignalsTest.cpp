// What the real Silero model makes of real speech and of sounds that are not speech, through the C
// voice interface, one stream of 512-sample blocks per signal.
#include "support/core/VoiceTestSupport.h"
#include "vad/ql_voice.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace sonvela::test;

namespace {

// The probability of every whole block of the signal, judged as one stream.
std::vector<float> probabilities(ql_voice* voice, const std::vector<float>& samples)
{
    ql_voice_reset(voice);
    std::vector<float> result;
    for (size_t start = 0; start + 512 <= samples.size(); start += 512) {
        float probability = -1;
        EXPECT_EQ(ql_voice_process(voice, samples.data() + start, 512, &probability), 0);
        EXPECT_GE(probability, 0.0f);
        EXPECT_LE(probability, 1.0f);
        result.push_back(probability);
    }
    return result;
}

class VoiceActivitySignals : public ::testing::Test {
protected:
    void SetUp() override
    {
        int32_t status = 1;
        m_voice = ql_voice_create(QFile::encodeName(bundledRuntimePath()).constData(),
                                  QFile::encodeName(bundledModelPath()).constData(), &status);
        ASSERT_NE(m_voice, nullptr);
        ASSERT_EQ(status, 0);
    }
    void TearDown() override { ql_voice_destroy(m_voice); }

    ql_voice* m_voice = nullptr;
};

TEST_F(VoiceActivitySignals, SpeechIsMostlyJudgedSpeech)
{
    // espeak-ng sentences with short pauses between phrases: most blocks are voiced.
    for (const char* name : { "speech-en", "speech-ja", "speech-ko" }) {
        SCOPED_TRACE(name);
        const std::vector<float> samples = samplesOfPcm(speechFixturePcm(QString::fromLatin1(name)));
        ASSERT_GE(samples.size(), 16000u * 4);
        const std::vector<float> result = probabilities(m_voice, samples);
        const auto speech = std::count_if(result.begin(), result.end(), [](float p) { return p > 0.5f; });
        EXPECT_GE(static_cast<double>(speech) / static_cast<double>(result.size()), 0.65)
            << speech << " of " << result.size() << " blocks";
    }
}

TEST_F(VoiceActivitySignals, SilenceToneAndNoiseAreNotSpeech)
{
    const size_t threeSeconds = 3 * 16000;
    const struct {
        const char* what;
        std::vector<float> samples;
    } cases[] = {
        { "silence", silenceSignal(threeSeconds) },
        { "440 Hz tone", toneSignal(threeSeconds, 440, 0.5) },
        { "white noise", whiteNoiseSignal(threeSeconds, 0.5, 7) },
        { "quiet white noise", whiteNoiseSignal(threeSeconds, 0.02, 11) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (float probability : probabilities(m_voice, c.samples))
            EXPECT_LT(probability, 0.5f);
    }
}

TEST_F(VoiceActivitySignals, SpeechAfterSilenceIsFound)
{
    // One stream: two seconds of silence, then speech; the speech part is found where it starts.
    std::vector<float> samples = silenceSignal(2 * 16000);
    const std::vector<float> speech = samplesOfPcm(speechFixturePcm(QStringLiteral("speech-ko")));
    samples.insert(samples.end(), speech.begin(), speech.end());
    const std::vector<float> result = probabilities(m_voice, samples);
    const size_t silentBlocks = 2 * 16000 / 512;
    for (size_t i = 0; i < silentBlocks; ++i)
        EXPECT_LT(result[i], 0.5f) << "block " << i;
    const auto speechBlocks = std::count_if(result.begin() + silentBlocks, result.end(), [](float p) { return p > 0.5f; });
    EXPECT_GE(speechBlocks, static_cast<long>((result.size() - silentBlocks) * 6 / 10));
}

} // namespace
