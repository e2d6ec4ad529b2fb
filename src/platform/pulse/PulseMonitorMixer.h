#pragma once

#include <QtGlobal>
#include <map>
#include <vector>

namespace sonvela {

// Mixes the recordings of several playback streams into packets of a fixed length, taken at the pace of
// a clock that the owner keeps: every packet holds the next frames of each input. The server delivers in
// blocks that need not line up with that clock, so an input that has some frames but not a whole packet
// is held back for one packet (it adds silence this time and keeps its frames) rather than having
// silence cut into its recording; if a whole packet has still not come by the next one (paused, ended,
// gone quiet) it contributes what it has followed by silence. An input with nothing contributes silence.
// So packets keep their cadence whether zero, one or several streams are playing, and an input whose data
// arrived late keeps that lead as a cushion against the next late delivery; an input that piles up more
// than `maximumBacklogFrames` (a source running faster than the clock) loses its oldest frames down to
// one packet. Samples are interleaved 32-bit floats; the sum is not clamped.
class PulseMonitorMixer {
public:
    PulseMonitorMixer(int channelCount, qsizetype packetFrames, qsizetype maximumBacklogFrames);

    void addInput(quint64 key);
    void removeInput(quint64 key);
    bool hasInput(quint64 key) const { return m_inputs.count(key) != 0; }
    qsizetype inputCount() const { return static_cast<qsizetype>(m_inputs.size()); }

    void append(quint64 key, const float* samples, qsizetype frameCount);
    // A gap the sound server reports in a recording (a hole) is kept as silence.
    void appendSilence(quint64 key, qsizetype frameCount);
    qsizetype bufferedFrames(quint64 key) const;
    // Whether there is an input and every input holds at least a whole packet: the next packet is
    // complete already.
    bool everyInputHoldsAPacket() const;

    // Takes the next packet from every input. The reference stays valid until the next call.
    const std::vector<float>& mixPacket();

    int channelCount() const { return m_channelCount; }
    qsizetype packetFrames() const { return m_packetFrames; }

private:
    struct Input {
        std::vector<float> samples;
        size_t readOffset = 0;
        bool heldBack = false; // the last packet waited for this input's frames to make a whole packet
    };

    void trimBacklog(Input& input) const;

    int m_channelCount;
    qsizetype m_packetFrames;
    qsizetype m_maximumBacklogFrames;
    std::map<quint64, Input> m_inputs;
    std::vector<float> m_packet;
};

} // namespace sonvela
