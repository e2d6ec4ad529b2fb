/*
 * Parses a WAVE file's chunk list once in the constructor, keeping the path, format fields, data
 * offset and whole-frame count. Samples are decoded only when readChannel() reopens the file,
 * seeks to the stored offset and converts one channel of the interleaved frames to floats. Every
 * rejection goes through refuse(), so all errors share one failure domain.
 */
#include "validation/health/WaveFileReader.h"

#include "validation/harness/ValidationFailure.h"

#include <QFile>
#include <QtEndian>

#include <cstring>

namespace sonvela {

namespace {

constexpr quint16 formatPCM = 1;
constexpr quint16 formatFloat = 3;
constexpr quint16 formatExtensible = 0xFFFE;

[[noreturn]] void refuse(const QString& path, const QString& why)
{
    // The message is the path, a full-width colon and the reason, with code 1.
    throw ValidationFailure(QStringLiteral("AudioFile"), 1, path + QStringLiteral("：") + why);
}

} // namespace

WaveFileReader::WaveFileReader(const QString& path)
    : m_path(path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        refuse(path, file.errorString());
    if (file.size() > maximumFileBytes)
        refuse(path, QStringLiteral("文件过大"));
    const QByteArray header = file.read(12);
    // The 12-byte header is "RIFF", a 4-byte size not checked here, then "WAVE".
    if (header.size() != 12 || !header.startsWith("RIFF") || header.mid(8, 4) != "WAVE")
        refuse(path, QStringLiteral("不是 WAVE 文件"));

    bool haveFormat = false;
    quint16 format = 0;
    int blockAlign = 0;
    while (true) {
        const QByteArray chunk = file.read(8);
        if (chunk.size() != 8)
            refuse(path, QStringLiteral("缺少音频数据"));
        const quint32 size = qFromLittleEndian<quint32>(chunk.constData() + 4);
        const qint64 start = file.pos();
        // A data chunk is exempt here: its size may overrun the file and is clamped below.
        if (static_cast<qint64>(size) > file.size() - start && chunk.left(4) != "data")
            refuse(path, QStringLiteral("块长度超出文件"));
        if (chunk.left(4) == "fmt ") {
            if (size < 16)
                refuse(path, QStringLiteral("格式块过短"));
            // At most 64 bytes are read; the fields used sit at offsets 0 (format), 2 (channels),
            // 4 (rate), 12 (block align) and 14 (bits).
            const QByteArray body = file.read(qMin<qint64>(size, 64));
            format = qFromLittleEndian<quint16>(body.constData());
            m_channels = qFromLittleEndian<quint16>(body.constData() + 2);
            m_sampleRate = qFromLittleEndian<quint32>(body.constData() + 4);
            blockAlign = qFromLittleEndian<quint16>(body.constData() + 12);
            m_bitsPerSample = qFromLittleEndian<quint16>(body.constData() + 14);
            // For the extensible format, the real code is the first two bytes of the subformat at
            // offset 24.
            if (format == formatExtensible && body.size() >= 26)
                format = qFromLittleEndian<quint16>(body.constData() + 24);
            haveFormat = true;
        } else if (chunk.left(4) == "data") {
            if (!haveFormat)
                refuse(path, QStringLiteral("数据块前缺少格式块"));
            m_dataOffset = start;
            // A streamed file may leave the size open: take what the file holds.
            const qint64 available = qMin<qint64>(size, file.size() - start);
            // Partial trailing frames are dropped: 1001 bytes of 16-bit stereo, block align 4,
            // give 250 frames.
            m_frameCount = blockAlign > 0 ? available / blockAlign : 0;
            break;
        }
        // Chunks are padded to even length, so a 7-byte chunk is skipped by 8.
        if (!file.seek(start + size + (size & 1)))
            refuse(path, QStringLiteral("块长度超出文件"));
    }
    m_float = format == formatFloat;
    const bool integer = format == formatPCM
        && (m_bitsPerSample == 8 || m_bitsPerSample == 16 || m_bitsPerSample == 24 || m_bitsPerSample == 32);
    const bool floating = m_float && m_bitsPerSample == 32;
    // Block align must match the format; for example, 2 channels of 24 bits need 6.
    if ((!integer && !floating) || m_channels < 1 || blockAlign != m_channels * (m_bitsPerSample / 8))
        refuse(path, QStringLiteral("不支持的音频编码"));
}

std::vector<float> WaveFileReader::readChannel(int channel) const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        refuse(m_path, file.errorString());
    if (file.size() > maximumFileBytes)
        refuse(m_path, QStringLiteral("文件过大"));
    if (!file.seek(m_dataOffset))
        refuse(m_path, file.errorString());
    const int sampleBytes = m_bitsPerSample / 8;
    const int frameBytes = sampleBytes * m_channels;
    // Reads all frames at once; a short read is refused.
    const QByteArray data = file.read(m_frameCount * frameBytes);
    if (data.size() != m_frameCount * frameBytes)
        refuse(m_path, QStringLiteral("音频数据不完整"));
    std::vector<float> samples(static_cast<size_t>(m_frameCount));
    for (qint64 i = 0; i < m_frameCount; ++i) {
        // Frames are interleaved: channel c of frame i starts at i * frameBytes + c * sampleBytes.
        const char* at = data.constData() + i * frameBytes + channel * sampleBytes;
        float value = 0;
        if (m_float) {
            const quint32 bits = qFromLittleEndian<quint32>(at);
            std::memcpy(&value, &bits, sizeof value);
        } else if (sampleBytes == 1) {
            // 8-bit samples are unsigned around 128: 0 maps to -1, 128 to 0, and 255 to 0.9921875.
            value = (static_cast<float>(static_cast<quint8>(*at)) - 128.0f) / 128.0f;
        } else if (sampleBytes == 2) {
            value = static_cast<float>(qFromLittleEndian<qint16>(at)) / 32768.0f;
        } else if (sampleBytes == 3) {
            // The signed top byte times 65536 carries the sign: bytes 00 00 80 give -8388608,
            // which is -1.0.
            const qint32 raw = (static_cast<quint8>(at[0]) | (static_cast<quint8>(at[1]) << 8)
                | (static_cast<qint8>(at[2]) * 65536));
            value = static_cast<float>(raw) / 8388608.0f;
        } else {
            // Divided in double precision by 2^31 before narrowing to float.
            value = static_cast<float>(static_cast<double>(qFromLittleEndian<qint32>(at)) / 2147483648.0);
        }
        samples[static_cast<size_t>(i)] = value;
    }
    return samples;
}

} // namespace sonvela
