// Any PCM16 stream cut into packets of any length, odd ones included: every packet comes back with its
// length, and the gain stays within its bounds.

#include "core/audio/GentleAudioNormalizer.h"
#include "support/fuzz/FuzzInput.h"

using namespace sonvela;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::FuzzInput input(data, size);
    GentleAudioNormalizer normaliser;
    while (!input.isEmpty()) {
        if (input.takeInt(0, 15) == 0)
            normaliser.reset();
        const QByteArray packet = input.takeBytes(2000);
        const QByteArray output = normaliser.process(packet);
        fuzz::require(output.size() == packet.size(), "same length");
        fuzz::require(normaliser.gain() >= 1.0 && normaliser.gain() <= GentleAudioNormalizer::maximumGain,
            "gain within bounds");
    }
    return 0;
}
