// Any captured buffer read as 32-bit floats (not-a-number, infinities and denormals included) with any
// channel count: the converted audio has one PCM16 sample per frame and a level within 0…1.

#include "core/capture/AudioCaptureConverter.h"
#include "support/fuzz/FuzzInput.h"

#include <cmath>
#include <cstring>
#include <vector>

using namespace sonvela;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int channelCount = static_cast<int>(data[0] % 4);
    std::vector<float> samples((size - 1) / sizeof(float));
    if (!samples.empty())
        std::memcpy(samples.data(), data + 1, samples.size() * sizeof(float));
    const qsizetype frameCount = channelCount > 0 ? static_cast<qsizetype>(samples.size()) / channelCount : 0;

    const ConvertedAudio converted = AudioCaptureConverter::convert(samples.data(), frameCount, channelCount);
    const bool supported = (channelCount == 1 || channelCount == 2) && frameCount > 0;
    fuzz::require(converted.data.size() == (supported ? frameCount * 2 : 0), "one sample per frame");
    fuzz::require(converted.rmsLevel >= 0 && converted.rmsLevel <= 1, "level within 0...1");
    return 0;
}
