#pragma once

#include "app/model/AuralumeSample.h"

#include <QSizeF>

#include <array>

namespace sonvela {

// The light effect's 112-byte parameter block: seven vectors of four floats, read by both fragment
// programs as their ALUniform block (std140, so the C++ layout is the block's byte layout).
struct AuralumeUniform {
    std::array<float, 4> geom {}; // drawable width, height (px), phase, amp
    std::array<float, 4> flow {}; // sat, tintMix, bright × (1 − W), cool
    std::array<float, 4> connect {}; // connect, presented width, height (px), neutral
    std::array<float, 4> tint {}; // tint RGB, quiet weight
    std::array<float, 4> quietGrid {}; // sub-pixel fraction x, y, grid aligned, 0
    std::array<float, 4> variation {}; // weave, peakA, peakB, violetCyan
    std::array<float, 4> palette {}; // redBlue, 0, 0, 0

    AuralumeUniform() = default;
    AuralumeUniform(const AuralumeSample& sample, QSizeF drawable, QSizeF presentation,
        const std::array<float, 4>& grid);

    // The wordmark weight W: a smoothstep of the sample's logo between 0.08 and 1.
    static double wordmarkWeight(double logo);
    // max(neutral, W): above 0.0001 the quiet program draws the frame.
    static double quietWeight(const AuralumeSample& sample);
    static bool usesQuietProgram(const AuralumeSample& sample) { return quietWeight(sample) > 0.0001; }
    // The quiet weight as the block carries it (tint.w).
    static float quietWeightOf(const AuralumeUniform& uniform) { return uniform.tint[3]; }
};

static_assert(sizeof(AuralumeUniform) == 112, "the fragment programs read seven vec4");

} // namespace sonvela
