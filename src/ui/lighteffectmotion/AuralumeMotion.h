#pragma once

#include "app/model/AuralumeMode.h"
#include "app/model/AuralumeReceipt.h"
#include "app/model/AuralumeSample.h"

#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <limits>

namespace sonvela {

// Moves the light effect's sample towards the preset of its mode, lets it flare while fresh subtitles
// arrive in waiting mode, drives the flow phase and three slow modulations, and plays the two accent
// palettes on a seeded schedule. A plain value without a clock: the view stamps `time` and calls
// integrate() with the elapsed step.
struct AuralumeMotion {
    static constexpr std::uint64_t initialSeed = 20261006;

    AuralumeMotion(double start, const AuralumeSample& initial);

    // Advances everything by `dt` seconds (not negative).
    void integrate(double dt, bool reduced);
    // Offers a subtitle receipt; true when it was accepted.
    bool subtitle(const AuralumeReceipt& receipt);
    // Ends or begins accent palettes and sets their strengths; the end of every step.
    void updatePalette();
    // The slow modulation 0.56·sin(2πt/P₁+Φ₁) + 0.29·sin(2πt/P₂+Φ₂) + 0.15·sin(2πt/P₃+Φ₃).
    static double lowFrequency(double t, const double (&periods)[3], const double (&offsets)[3]);
    // One draw of the palette's xorshift generator: a fraction in [0, 1) from the low 24 bits.
    double drawPalette();
    // Idle with the wordmark fully shown and no activity: nothing moves visibly any more.
    bool settled() const { return mode == AuralumeMode::idle && sample.logo > 0.999 && activity < 0.001; }

    AuralumeMode mode = AuralumeMode::idle;
    double time = 0;
    double activity = 0;
    double colorActivity = 0;
    AuralumeSample sample;
    qint64 received = 0;
    qint64 rejected = 0;
    double lastFresh = -std::numeric_limits<double>::infinity();
    double eligibleSince = 0;
    qint64 lastSequence = -1;
    QString lastText;
    double elapsed = 0;
    std::uint64_t paletteSeed = initialSeed;
    double paletteStart = 0;
    double paletteDuration = 0;
    double nextPaletteAt = 2.5;
    int paletteGroup = 0;
    QString session;
};

} // namespace sonvela
