/*
 * Advances the light's sample by one step. Activity and colour activity chase a "fresh" signal,
 * which is 1 for 0.65 s after an accepted subtitle in waiting mode. The sample eases towards its
 * mode's preset, raised by activity. Sums of sines drive weave, peaks and phase speed, and
 * updatePalette() schedules the accent palettes from a seeded generator. subtitle() alone sets
 * `lastFresh`, and integrate() compares it with `time`, so `time` must be stamped before each
 * step.
 */
#include "ui/lighteffectmotion/AuralumeMotion.h"

#include <algorithm>
#include <cmath>

namespace sonvela {
namespace {

constexpr double kPi = 3.14159265358979323846;

constexpr double kSpeedPeriods[3] = { 9.7, 17.3, 31.1 };
constexpr double kSpeedOffsets[3] = { 3.108926375480655, 4.235043224993448, 5.762737023053716 };
constexpr double kWeavePeriods[3] = { 11.1, 19.7, 29.3 };
constexpr double kWeaveOffsets[3] = { 3.2033225626653246, 4.919489473852337, 1.4651978684963407 };
constexpr double kPeakAPeriods[3] = { 13.3, 21.1, 37.7 };
constexpr double kPeakAOffsets[3] = { 3.929301081782524, 4.453448760793652, 5.399977459458663 };
constexpr double kPeakBPeriods[3] = { 8.9, 18.7, 33.1 };
constexpr double kPeakBOffsets[3] = { 4.771635900137986, 0.6768978602331187, 1.4786086652449344 };

double ease(double value, double target, double factor)
{
    return value + factor * (target - value);
}

} // namespace

AuralumeMotion::AuralumeMotion(double start, const AuralumeSample& initial)
    : time(start)
    , sample(initial)
    , eligibleSince(start)
{
}

double AuralumeMotion::lowFrequency(double t, const double (&periods)[3], const double (&offsets)[3])
{
    return 0.56 * std::sin(2 * kPi * t / periods[0] + offsets[0])
        + 0.29 * std::sin(2 * kPi * t / periods[1] + offsets[1])
        + 0.15 * std::sin(2 * kPi * t / periods[2] + offsets[2]);
}

void AuralumeMotion::integrate(double dt, bool reduced)
{
    elapsed += dt;
    const bool waiting = mode == AuralumeMode::waiting;
    // `lastFresh` starts at -infinity, so `fresh` stays 0 until a receipt is accepted.
    const double fresh = waiting && time - lastFresh <= 0.65 ? 1.0 : 0.0;
    // Easing uses the step clamped to 1 s, while `elapsed` and the phase take the full `dt`.
    const double h = std::min(dt, 1.0);

    const double activityBefore = activity;
    const double colorBefore = colorActivity;
    // Rising uses a 0.28 s time constant and falling 0.95 s. For example, with dt = 1/30 while
    // rising, activity closes 1 − e^(−0.119) ≈ 11.2 % of the gap.
    activity += (1 - std::exp(-h / (activityBefore < fresh ? 0.28 : 0.95))) * (fresh - activityBefore);
    colorActivity += (1 - std::exp(-h / (fresh > colorBefore ? 1.1 : 1.45))) * (fresh - colorBefore);

    AuralumeSample target = AuralumeSample::preset(mode);
    target.logo = mode == AuralumeMode::idle ? 1 : 0;
    if (waiting) {
        // The amplitude boost applies only once some receipt has been accepted.
        if (std::isfinite(lastFresh))
            target.amp += 0.4 * activity;
        target.speed += 0.14 * activity;
    }

    // Under reduced motion k = 1, so every eased field lands on its target in one step.
    const double k = reduced ? 1.0 : 1 - std::exp(-h / 0.28);
    sample.amp = ease(sample.amp, target.amp, k);
    sample.sat = ease(sample.sat, target.sat, k);
    sample.tintMix = ease(sample.tintMix, target.tintMix, k);
    sample.cool = ease(sample.cool, target.cool, k);
    sample.bright = ease(sample.bright, target.bright, k);
    sample.connect = ease(sample.connect, target.connect, k);
    sample.neutral = ease(sample.neutral, target.neutral, k);
    for (int i = 0; i < 3; ++i)
        sample.tint[size_t(i)] = ease(sample.tint[size_t(i)], target.tint[size_t(i)], k);
    sample.logo = ease(sample.logo, target.logo, k);
    // In waiting mode, speed follows more slowly, with a 0.45 s constant, unless motion is
    // reduced.
    const double speedFactor = waiting && !reduced ? 1 - std::exp(-h / 0.45) : k;
    sample.speed = ease(sample.speed, target.speed, speedFactor);

    sample.weave = 0.51 * lowFrequency(elapsed, kWeavePeriods, kWeaveOffsets);
    sample.peakA = 0.57 * lowFrequency(elapsed, kPeakAPeriods, kPeakAOffsets);
    sample.peakB = 0.64 * lowFrequency(elapsed, kPeakBPeriods, kPeakBOffsets);

    // The phase is frozen under reduced motion. Otherwise, because lowFrequency stays within ±1,
    // the speed factor lies in [0.73, 1.27].
    if (!reduced)
        sample.phase += dt * sample.speed * (1 + 0.27 * lowFrequency(elapsed, kSpeedPeriods, kSpeedOffsets));

    updatePalette();
}

double AuralumeMotion::drawPalette()
{
    // Each xorshift step is invertible, so the non-zero seed never reaches zero. Changing the
    // order of draws changes the whole schedule.
    std::uint64_t x = paletteSeed;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    paletteSeed = x;
    // The low 24 bits are divided by 2^24. For example, 0x800000 gives 0.5.
    return double(x & 0xFFFFFFu) / 16777216.0;
}

void AuralumeMotion::updatePalette()
{
    const double t = elapsed;
    // When a palette ends, the next one is due 6–12 s later. The first is due at an elapsed time
    // of 2.5 s.
    if (paletteGroup != 0 && t >= paletteStart + paletteDuration) {
        paletteGroup = 0;
        nextPaletteAt = t + 6 + 6 * drawPalette();
    }
    if (paletteGroup == 0 && t >= nextPaletteAt) {
        paletteGroup = drawPalette() < 0.5 ? 1 : 2;
        paletteStart = t;
        const double u2 = drawPalette();
        const double u3 = drawPalette();
        // The duration is 5.3–5.6 s at full colour activity and 8–8.8 s at none, blended linearly
        // in between.
        paletteDuration = (5.3 + 0.3 * u3) * colorActivity + (8 + 0.8 * u2) * (1 - colorActivity);
    }
    double envelope = 0;
    if (paletteDuration > 0) {
        const double p = (t - paletteStart) / paletteDuration;
        if (p > 0 && p < 1)
            envelope = std::pow((1 - std::cos(2 * kPi * p)) / 2, 1.05);
    }
    const bool waiting = mode == AuralumeMode::waiting;
    // Palettes keep their schedule in every mode but show only while waiting.
    sample.violetCyan = paletteGroup == 1 && waiting ? 0.96 * envelope : 0;
    sample.redBlue = paletteGroup == 2 && waiting ? 0.92 * envelope : 0;
}

bool AuralumeMotion::subtitle(const AuralumeReceipt& receipt)
{
    // A receipt is accepted only if its time lies within [time − 1, time + 0.02] and is not before
    // `eligibleSince`. Its sequence must also exceed the last accepted one, and its text must
    // differ from the last accepted text.
    const bool accepted = mode == AuralumeMode::waiting
        && receipt.session == session
        && !receipt.text.trimmed().isEmpty()
        && !receipt.historical
        && std::isfinite(receipt.at) && receipt.at >= eligibleSince
        && receipt.at <= time + 0.02 && receipt.at >= time - 1
        && receipt.sequence > lastSequence
        && receipt.text != lastText;
    if (!accepted) {
        // A rejected receipt changes nothing but this count.
        ++rejected;
        return false;
    }
    lastSequence = receipt.sequence;
    lastText = receipt.text;
    lastFresh = receipt.at;
    ++received;
    return true;
}

} // namespace sonvela
