// Any bytes as the public-client recording: refused with one of its sentences, or PCM long enough for all
// of its slices, each exactly one slice long.

#include "core/account/AccountError.h"
#include "support/fuzz/FuzzInput.h"
#include "validation/account/PublicClientAudioFixture.h"

using namespace sonvela;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray file(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const QByteArray pcm = PublicClientAudioFixture::pcmOf(file);
        fuzz::require(pcm.size() >= PublicClientAudioFixture::requiredBytes, "accepted PCM holds every slice");
        fuzz::require(pcm.size() <= file.size(), "PCM lies inside the file");
        for (int index : { 0, PublicClientAudioFixture::sliceCount - 1 })
            fuzz::require(PublicClientAudioFixture::slice(pcm, index).size() == PublicClientAudioFixture::sliceBytes,
                "a slice is one slice long");
    } catch (const AccountError&) {
    }
    return 0;
}
