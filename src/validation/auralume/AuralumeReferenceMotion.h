#pragma once

#include "app/model/AuralumeSample.h"

#include <QByteArray>
#include <QString>

#include <array>

namespace sonvela {

// The reference motion recording the final palette is judged against: a JSON object whose "frames" is an
// array of at least 1207 arrays, element 1 of each holding the frame's uniforms. Frames 282, 636, 924 and
// 1206 become the four reference samples, which must alternate violet-cyan, red-blue, violet-cyan,
// red-blue.
class AuralumeReferenceMotion {
public:
    static constexpr std::array<int, 4> referenceFrames { 282, 636, 924, 1206 };
    // A recording larger than this is not read.
    static constexpr qint64 sizeLimit = 64 * 1024 * 1024;

    // Reads the file whole: a read error or invalid JSON is thrown as the system's text; a wrong form
    // (no object, no "frames", an element that is not an array, fewer than 1207 frames, too large) fails
    // with "Final palette fixture or display unavailable"; a reference frame without its seven numbers
    // with "Incomplete final palette reference frame <index>"; references outside their groups with
    // "Final palette reference groups differ".
    static std::array<AuralumeSample, 4> load(const QString& path);
    static std::array<AuralumeSample, 4> parse(const QByteArray& json);

    // The sample a frame's uniforms describe: full colour, no wordmark.
    static AuralumeSample sample(double phase, double amp, double violetCyan, double redBlue, double weave, double peakA,
        double peakB);
};

} // namespace sonvela
