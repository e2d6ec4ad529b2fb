#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

namespace sonvela::test {

// The real ONNX Runtime library and Silero VAD model that the build places in the build tree.
QString bundledRuntimePath();
QString bundledModelPath();

// The 16-bit little-endian PCM of a 16 kHz mono WAV from tests/fixtures/voice (name without ".wav").
QByteArray speechFixturePcm(const QString& name);
// PCM16 little-endian samples scaled by 1/32768.
std::vector<float> samplesOfPcm(const QByteArray& pcm);
// Samples in [-1, 1] as PCM16 little-endian (rounded, clamped).
QByteArray pcmOfSamples(const std::vector<float>& samples);

// Generated 16 kHz signals.
std::vector<float> silenceSignal(size_t count);
std::vector<float> toneSignal(size_t count, double frequency, double amplitude);
std::vector<float> whiteNoiseSignal(size_t count, double amplitude, uint32_t seed);

// A tiny ONNX model with the detector's tensor contract ("input" [1, 576], "state" [2, 1, 128], "sr" int64
// scalar → "output", "stateN") that the real runtime runs like the Silero model, but whose "output" is
// one chosen element of "input" (0-63: the context, 64-575: the new block) and whose "stateN" is the
// state passed through. With oversizedState, "stateN" is the whole input (576 elements) instead.
QByteArray scriptedVoiceModel(int probabilityIndex, bool oversizedState = false);

// Writes data to path; false on failure.
bool writeFile(const QString& path, const QByteArray& data);

} // namespace sonvela::test
