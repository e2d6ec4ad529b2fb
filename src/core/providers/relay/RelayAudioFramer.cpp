/*
 * Collects captured PCM and cuts it into relay upload frames. append keeps unconsumed bytes in
 * m_buffer, with m_offset marking how much was already cut. nextFrame cuts from that offset, so
 * callers loop nextFrame after each append until it returns nothing. Every frame passes through
 * the same normaliser, whose state carries over until reset.
 */
#include "core/providers/relay/RelayAudioFramer.h"

#include "core/providers/relay/RelayWireProtocol.h"

#include <algorithm>

namespace sonvela {

void RelayAudioFramer::append(const QByteArray& data)
{
    if (data.isEmpty())
        return;
    if (bufferedBytes() == 0) {
        // Nothing held back: share the caller's bytes instead of copying them.
        m_buffer = data;
        m_offset = 0;
        return;
    }
    // The already-cut prefix is dropped before appending, so consumed bytes are never copied
    // again.
    if (m_offset > 0) {
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
    m_buffer.append(data);
}

std::optional<QByteArray> RelayAudioFramer::nextFrame()
{
    using RelayWireProtocol::bytesPerMillisecond;
    const qsizetype available = bufferedBytes();
    qsizetype length = std::min(available, RelayWireProtocol::maximumFrameBytes);
    // For example, 100 available bytes give 96 (3 ms), and the last 4 bytes wait for more data.
    length -= length % bytesPerMillisecond;
    if (length <= 0) {
        if (m_offset > 0) {
            // Keep only the remainder (under 32 bytes) between calls.
            m_buffer = m_buffer.sliced(m_offset);
            m_offset = 0;
        }
        return std::nullopt;
    }
    // A frame that is the whole buffer is passed as it is, without slicing.
    const bool wholeBuffer = m_offset == 0 && length == m_buffer.size();
    QByteArray frame = m_normalizer.process(wholeBuffer ? m_buffer : m_buffer.sliced(m_offset, length));
    m_offset += length;
    // Fully consumed: the buffer is cleared so the next append takes the sharing path.
    if (m_offset == m_buffer.size()) {
        m_buffer.clear();
        m_offset = 0;
    }
    return frame;
}

void RelayAudioFramer::reset()
{
    m_buffer.clear();
    m_offset = 0;
    // A fresh normaliser, so no state from earlier audio reaches the next frames.
    m_normalizer = GentleAudioNormalizer();
}

} // namespace sonvela
