/*
 * Loads the reference motion recording and turns four chosen frames into samples. load reads the
 * file within sizeLimit and hands the bytes to parse, which checks the JSON shape, reads seven
 * uniforms from each reference frame into sample, and requires the four samples to fall in
 * alternating colour groups. Every failure throws, so partial data is never returned.
 */
#include "validation/auralume/AuralumeReferenceMotion.h"

#include "validation/capture/NativeValidationCapture.h"
#include "validation/harness/ValidationFailure.h"
#include "validation/harness/ValidationInputFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cerrno>
#include <stdexcept>

namespace sonvela {

namespace {

// Shared by the size-limit failure and every wrong-shape failure.
ValidationFailure unavailable()
{
    return NativeValidationCapture::failure(QStringLiteral("Final palette fixture or display unavailable"));
}

} // namespace

// Only the seven arguments vary; speed stays at 0.72, tint stays white, and the tint, cool,
// connect and neutral mixes are zero.
AuralumeSample AuralumeReferenceMotion::sample(double phase, double amp, double violetCyan, double redBlue, double weave,
    double peakA, double peakB)
{
    AuralumeSample result;
    result.amp = amp;
    result.sat = 1.0;
    result.speed = 0.72;
    result.tintMix = 0;
    result.cool = 0;
    result.bright = 1.0;
    result.connect = 0;
    result.neutral = 0;
    result.tint = { 1, 1, 1 };
    result.phase = phase;
    result.logo = 0;
    result.weave = weave;
    result.peakA = peakA;
    result.peakB = peakB;
    result.violetCyan = violetCyan;
    result.redBlue = redBlue;
    return result;
}

std::array<AuralumeSample, 4> AuralumeReferenceMotion::load(const QString& path)
{
    QByteArray bytes;
    try {
        // A regular file only, read without waiting on a FIFO and never beyond the limit.
        bytes = ValidationInputFile::read(path, sizeLimit);
    } catch (const ValidationFailure& failure) {
        // EFBIG, a file over sizeLimit, becomes the unavailable failure; any other read error is
        // rethrown as a runtime_error carrying the path and its description.
        if (failure.code() == EFBIG)
            throw unavailable();
        throw std::runtime_error((path + QStringLiteral(": ") + failure.errorDescription()).toStdString());
    }
    return parse(bytes);
}

std::array<AuralumeSample, 4> AuralumeReferenceMotion::parse(const QByteArray& json)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        throw std::runtime_error(error.errorString().toStdString());
    if (!document.isObject() || !document.object().value(QStringLiteral("frames")).isArray())
        throw unavailable();
    const QJsonArray frames = document.object().value(QStringLiteral("frames")).toArray();
    // The last reference index is 1206, so at least 1207 frames are needed.
    if (frames.size() < referenceFrames.back() + 1)
        throw unavailable();
    // Every frame must be an array, not just the four that are read.
    for (const QJsonValue& frame : frames) {
        if (!frame.isArray())
            throw unavailable();
    }

    std::array<AuralumeSample, 4> samples;
    for (size_t i = 0; i < referenceFrames.size(); ++i) {
        const int index = referenceFrames[i];
        const QJsonArray frame = frames.at(index).toArray();
        // Built for each frame so that the message carries the frame's index; the number lambda
        // throws it too.
        const ValidationFailure incomplete
            = NativeValidationCapture::failure(QStringLiteral("Incomplete final palette reference frame ") + QString::number(index));
        if (frame.size() < 2 || !frame.at(1).isObject())
            throw incomplete;
        const QJsonObject uniforms = frame.at(1).toObject();
        // The arguments below are evaluated in no fixed order, so which missing key is found first
        // is unspecified, but the message is the same.
        const auto number = [&uniforms, &incomplete](const char* key) {
            const QJsonValue value = uniforms.value(QLatin1String(key));
            if (!value.isDouble())
                throw incomplete;
            return value.toDouble();
        };
        samples[i] = sample(number("phase"), number("amp"), number("uVioletCyan"), number("uRedBlue"), number("uWeave"),
            number("uPeakA"), number("uPeakB"));
    }

    // Violet means violetCyan above 0.9 and redBlue under 0.001, and red is the reverse; the last
    // frame needs redBlue only above 0.7, so 0.8 passes at frame 1206 but fails at 636.
    const auto violet = [](const AuralumeSample& s) { return s.violetCyan > 0.9 && s.redBlue < 0.001; };
    const auto red = [](const AuralumeSample& s, double least) { return s.redBlue > least && s.violetCyan < 0.001; };
    if (!violet(samples[0]) || !red(samples[1], 0.9) || !violet(samples[2]) || !red(samples[3], 0.7))
        throw NativeValidationCapture::failure(QStringLiteral("Final palette reference groups differ"));
    return samples;
}

} // namespace sonvela
