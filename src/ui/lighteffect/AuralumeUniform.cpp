/*
 * Packs one AuralumeSample, the drawable and presented sizes and a quiet-grid vector into the
 * seven float vectors that the fragment programs read. The logo value becomes the wordmark weight,
 * which dims brightness and feeds the quiet weight.
 */
#include "ui/lighteffect/AuralumeUniform.h"

#include <algorithm>

namespace sonvela {

double AuralumeUniform::wordmarkWeight(double logo)
{
    // A smoothstep: logo 0.08 or below gives 0, and logo 0.54 gives s 0.5 and weight 0.5.
    const double s = std::clamp((logo - 0.08) / 0.92, 0.0, 1.0);
    return s * s * (3 - 2 * s);
}

double AuralumeUniform::quietWeight(const AuralumeSample& sample)
{
    return std::max(sample.neutral, wordmarkWeight(sample.logo));
}

AuralumeUniform::AuralumeUniform(const AuralumeSample& s, QSizeF drawable, QSizeF presentation,
    const std::array<float, 4>& grid)
{
    const double W = wordmarkWeight(s.logo);
    geom = { float(drawable.width()), float(drawable.height()), float(s.phase), float(s.amp) };
    // Brightness fades out as the wordmark fades in.
    flow = { float(s.sat), float(s.tintMix), float(s.bright * (1 - W)), float(s.cool) };
    connect = { float(s.connect), float(presentation.width()), float(presentation.height()), float(s.neutral) };
    tint = { float(s.tint[0]), float(s.tint[1]), float(s.tint[2]), float(quietWeight(s)) };
    quietGrid = grid;
    variation = { float(s.weave), float(s.peakA), float(s.peakB), float(s.violetCyan) };
    palette = { float(s.redBlue), 0, 0, 0 };
}

} // namespace sonvela
