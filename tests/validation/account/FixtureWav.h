#pragma once

// WAV files for the public-client tests, built chunk by chunk.

#include <QByteArray>
#include <QList>
#include <QtEndian>

namespace sonvela::test {

inline QByteArray littleEndian32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian<quint32>(value, bytes.data());
    return bytes;
}

inline QByteArray littleEndian16(quint16 value)
{
    QByteArray bytes(2, '\0');
    qToLittleEndian<quint16>(value, bytes.data());
    return bytes;
}

// A chunk with its header, and its pad byte when the payload is odd.
inline QByteArray chunk(const QByteArray& identifier, const QByteArray& payload)
{
    QByteArray bytes = identifier + littleEndian32(static_cast<quint32>(payload.size())) + payload;
    if (payload.size() % 2 == 1)
        bytes.append('\0');
    return bytes;
}

inline QByteArray formatChunk(quint16 format = 1, quint16 channels = 1, quint32 rate = 16000, quint16 bits = 16)
{
    const quint16 align = static_cast<quint16>(channels * bits / 8);
    return chunk("fmt ", littleEndian16(format) + littleEndian16(channels) + littleEndian32(rate)
            + littleEndian32(rate * align) + littleEndian16(align) + littleEndian16(bits));
}

// Samples whose bytes tell their position: byte i of the PCM is (i * 7) mod 251.
inline QByteArray patternPCM(qsizetype bytes)
{
    QByteArray pcm(bytes, Qt::Uninitialized);
    for (qsizetype index = 0; index < bytes; ++index)
        pcm[index] = static_cast<char>((index * 7) % 251);
    return pcm;
}

inline QByteArray wav(const QList<QByteArray>& chunks)
{
    QByteArray body = "WAVE";
    for (const QByteArray& part : chunks)
        body += part;
    return "RIFF" + littleEndian32(static_cast<quint32>(body.size())) + body;
}

// The layout the run needs: format, then exactly the PCM it streams.
inline QByteArray standardWav()
{
    return wav({ formatChunk(), chunk("data", patternPCM(1'432'320)) });
}

} // namespace sonvela::test
