#pragma once

#include "core/audio/GentleAudioNormalizer.h"

#include <QByteArray>
#include <optional>

namespace sonvela {

// Cuts captured PCM into relay upload frames and normalises each one. A frame is the buffered audio up
// to 64,000 bytes, cut down to whole milliseconds (32-byte units); bytes that do not fill a millisecond
// wait for the next append. Frames come out in capture order with no gap and no overlap.
class RelayAudioFramer {
public:
    void append(const QByteArray& data);
    // The next whole frame, passed through the normaliser, or nothing while under 32 bytes are buffered.
    std::optional<QByteArray> nextFrame();
    // Drops the buffered bytes and starts a fresh normaliser.
    void reset();

    // Bytes waiting to be cut.
    qsizetype bufferedBytes() const { return m_buffer.size() - m_offset; }

private:
    QByteArray m_buffer;
    // Bytes at the front of m_buffer that were already cut; compacted once a call has taken its frames.
    qsizetype m_offset = 0;
    GentleAudioNormalizer m_normalizer;
};

} // namespace sonvela
