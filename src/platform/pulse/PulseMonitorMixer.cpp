/*
 * Keeps one growing sample buffer per input key, read from a moving offset. append and
 * appendSilence add frames and cap the backlog, and each mixPacket sums the next packet of every
 * input into one shared buffer. Consumed samples are dropped only once the offset reaches half the
 * buffer, so the vector is not shifted on every packet.
 */
#include "platform/pulse/PulseMonitorMixer.h"

#include <algorithm>

namespace sonvela {

PulseMonitorMixer::PulseMonitorMixer(int channelCount, qsizetype packetFrames, qsizetype maximumBacklogFrames)
    : m_channelCount(channelCount)
    , m_packetFrames(packetFrames)
    , m_maximumBacklogFrames(std::max(maximumBacklogFrames, packetFrames))
    , m_packet(static_cast<size_t>(packetFrames * channelCount), 0.0f)
{
}

void PulseMonitorMixer::addInput(quint64 key)
{
    // Adding a key that already exists keeps its buffered frames.
    m_inputs.try_emplace(key);
}

void PulseMonitorMixer::removeInput(quint64 key)
{
    m_inputs.erase(key);
}

void PulseMonitorMixer::append(quint64 key, const float* samples, qsizetype frameCount)
{
    auto it = m_inputs.find(key);
    if (it == m_inputs.end() || samples == nullptr || frameCount <= 0)
        return;
    Input& input = it->second;
    input.samples.insert(input.samples.end(), samples, samples + frameCount * m_channelCount);
    trimBacklog(input);
}

void PulseMonitorMixer::appendSilence(quint64 key, qsizetype frameCount)
{
    auto it = m_inputs.find(key);
    if (it == m_inputs.end() || frameCount <= 0)
        return;
    Input& input = it->second;
    input.samples.insert(input.samples.end(), static_cast<size_t>(frameCount * m_channelCount), 0.0f);
    trimBacklog(input);
}

qsizetype PulseMonitorMixer::bufferedFrames(quint64 key) const
{
    auto it = m_inputs.find(key);
    if (it == m_inputs.end())
        return 0;
    return static_cast<qsizetype>((it->second.samples.size() - it->second.readOffset) / m_channelCount);
}

bool PulseMonitorMixer::everyInputHoldsAPacket() const
{
    if (m_inputs.empty())
        return false;
    const auto packetSamples = static_cast<size_t>(m_packetFrames * m_channelCount);
    return std::all_of(m_inputs.begin(), m_inputs.end(),
        [packetSamples](const auto& entry) { return entry.second.samples.size() - entry.second.readOffset >= packetSamples; });
}

void PulseMonitorMixer::trimBacklog(Input& input) const
{
    const size_t buffered = input.samples.size() - input.readOffset;
    const auto maximum = static_cast<size_t>(m_maximumBacklogFrames * m_channelCount);
    // Example: with 2 channels, 480-frame packets and a 960-frame cap, once more than 1920 samples
    // are waiting the offset jumps so that only the newest 960 samples, one packet, remain.
    if (buffered > maximum)
        input.readOffset = input.samples.size() - static_cast<size_t>(m_packetFrames * m_channelCount);
}

const std::vector<float>& PulseMonitorMixer::mixPacket()
{
    std::fill(m_packet.begin(), m_packet.end(), 0.0f);
    for (auto& [key, input] : m_inputs) {
        const size_t available = input.samples.size() - input.readOffset;
        // An input with only part of a packet sits out one packet. The next call takes whatever it
        // has, even if that is still partial.
        if (available > 0 && available < m_packet.size() && !input.heldBack) {
            input.heldBack = true; // the rest of the packet is most likely on its way
            continue;
        }
        input.heldBack = false;
        const size_t taken = std::min(available, m_packet.size());
        const float* source = input.samples.data() + input.readOffset;
        for (size_t i = 0; i < taken; ++i)
            m_packet[i] += source[i];
        input.readOffset += taken;
        // A fully read buffer is cleared. Otherwise, once the read part is at least half the
        // vector, it is erased so the buffer cannot grow without bound.
        if (input.readOffset == input.samples.size()) {
            input.samples.clear();
            input.readOffset = 0;
        } else if (input.readOffset >= input.samples.size() / 2) {
            input.samples.erase(input.samples.begin(), input.samples.begin() + static_cast<std::ptrdiff_t>(input.readOffset));
            input.readOffset = 0;
        }
    }
    return m_packet;
}

} // namespace sonvela
