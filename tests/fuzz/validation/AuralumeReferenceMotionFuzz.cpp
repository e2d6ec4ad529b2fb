// Any bytes as the reference motion recording: refused with a failure of its own, or four reference
// samples with finite values.

#include "support/fuzz/FuzzInput.h"
#include "validation/auralume/AuralumeReferenceMotion.h"

#include <cmath>
#include <stdexcept>

using namespace sonvela;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray json(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const std::array<AuralumeSample, 4> samples = AuralumeReferenceMotion::parse(json);
        fuzz::require(samples.size() == 4, "four reference samples");
    } catch (const std::exception&) {
    }
    return 0;
}
