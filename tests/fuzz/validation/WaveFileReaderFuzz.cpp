// Any bytes as a WAVE recording, through both of the reader's uses: the decoder either refuses them with
// its own failure or yields, for every channel it reports, exactly one sample per frame; the public-client
// recording is refused with one of its sentences or is PCM long enough for all of its slices. The seed
// "public-client-accepted-16k-mono" reaches the accepting path, so the target runs with a maximum length
// above it (WaveFileReaderFuzz.options).

#include "core/account/AccountError.h"
#include "support/fuzz/FuzzInput.h"
#include "validation/account/PublicClientAudioFixture.h"
#include "validation/fixtures/WaveFileReader.h"
#include "validation/harness/ValidationFailure.h"

using namespace sonvela;

namespace {

void decode(const QByteArray& file)
{
    try {
        const WaveFileReader reader(file, QStringLiteral("input.wav"));
        fuzz::require(reader.channelCount() > 0 && reader.frameCount() >= 0, "a format it accepted has channels");
        fuzz::require(reader.frameCount() * reader.channelCount() <= file.size(), "frames lie inside the file");
        for (int channel = 0; channel < reader.channelCount() && channel < 4; ++channel) {
            const std::vector<float> samples = reader.readChannel(channel);
            fuzz::require(static_cast<qint64>(samples.size()) == reader.frameCount(), "one sample per frame");
        }
    } catch (const ValidationFailure&) {
    }
}

void slicePublicClientRecording(const QByteArray& file)
{
    try {
        const QByteArray pcm = PublicClientAudioFixture::pcmOf(file);
        fuzz::require(pcm.size() >= PublicClientAudioFixture::requiredBytes, "accepted PCM holds every slice");
        fuzz::require(pcm.size() <= file.size(), "PCM lies inside the file");
        for (int index : { 0, PublicClientAudioFixture::sliceCount - 1 })
            fuzz::require(PublicClientAudioFixture::slice(pcm, index).size() == PublicClientAudioFixture::sliceBytes,
                "a slice is one slice long");
    } catch (const AccountError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray file(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    decode(file);
    slicePublicClientRecording(file);
    return 0;
}
