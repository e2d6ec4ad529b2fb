/*
 * Builds WAVE files byte by byte, writes each into a temporary folder and checks what
 * WaveFileReader makes of it. The first test checks rate, channel count, frame count and the
 * decoded floats of one channel for each supported sample encoding. The second test checks that
 * each malformed file, and a missing path, throws ValidationFailure. The small helpers compose:
 * chunk wraps a body, format builds the "fmt " chunk, riff adds the outer header, and write puts
 * the bytes on disk.
 */
#include "validation/health/WaveFileReader.h"

#include "validation/harness/ValidationFailure.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

namespace {

using sonvela::ValidationFailure;
using sonvela::WaveFileReader;

// Two bytes in little-endian order, as every RIFF field is stored; e.g. 0x4000 becomes 00 40.
QByteArray le16(quint16 value)
{
    QByteArray bytes(2, Qt::Uninitialized);
    qToLittleEndian(value, bytes.data());
    return bytes;
}

QByteArray le32(quint32 value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// A chunk's header and body. The size field is the body's length unless `declared` overrides it,
// which lets a test claim a size the bytes do not have.
QByteArray chunk(const char* id, const QByteArray& body, std::optional<quint32> declared = std::nullopt)
{
    QByteArray bytes = QByteArray(id, 4) + le32(declared.value_or(static_cast<quint32>(body.size()))) + body;
    // RIFF keeps chunks on even offsets, so an odd body such as the 3-byte "LIST" gets one pad
    // byte. The pad is left out when a size is declared, so the bytes stay exactly as given.
    if (body.size() % 2 != 0 && !declared)
        bytes += '\0';
    return bytes;
}

QByteArray format(quint16 tag, quint16 channels, quint32 rate, quint16 bits, const QByteArray& extension = {})
{
    // Bytes per frame: 2 channels of 16 bits give 2 * 2 = 4, so the byte rate at 8000 Hz is 32000.
    const quint16 align = static_cast<quint16>(channels * (bits / 8));
    return chunk("fmt ", le16(tag) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) + le16(bits) + extension);
}

QByteArray riff(const QByteArray& chunks)
{
    // The RIFF size counts "WAVE" plus every chunk, hence the 4 added to the chunks' length.
    return QByteArray("RIFF") + le32(static_cast<quint32>(4 + chunks.size())) + QByteArray("WAVE") + chunks;
}

QString write(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    // Write-only opening truncates, so reusing one name per test replaces the previous case. The
    // file closes when `file` goes out of scope, before the reader opens the path.
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

TEST(WaveFileReader, DecodesEachSampleEncodingIntoOneChannel)
{
    QTemporaryDir dir;
    float half = 0.5f;
    quint32 halfBits = 0;
    // Copies the float's bit pattern into an integer, so le32 writes the IEEE bytes of 0.5.
    std::memcpy(&halfBits, &half, sizeof half);
    // The extensible format names its real encoding in the sub-format's first two bytes.
    const QByteArray extensible = le16(22) + le16(16) + le32(0) + le16(1) + QByteArray(14, '\0');

    struct Case {
        const char* label;
        QByteArray file;
        double rate;
        int channels;
        qint64 frames;
        int channel;
        std::vector<float> samples;
    };
    const std::vector<Case> cases = {
        { "16-bit stereo, right channel, with a chunk before the format",
            riff(chunk("LIST", QByteArray(3, 'x')) + format(1, 2, 8000, 16)
                + chunk("data", le16(0x4000) + le16(0x8000) + le16(0x0000) + le16(0x7FFF))),
            8000, 2, 2, 1, { -1.0f, 32767.0f / 32768 } },
        { "32-bit float", riff(format(3, 1, 16000, 32) + chunk("data", le32(halfBits))), 16000, 1, 1, 0, { 0.5f } },
        { "24-bit negative", riff(format(1, 1, 16000, 24) + chunk("data", QByteArray("\x00\x00\xC0", 3))), 16000, 1, 1, 0,
            { -0.5f } },
        { "8-bit unsigned", riff(format(1, 1, 16000, 8) + chunk("data", QByteArray("\xC0\x40", 2))), 16000, 1, 2, 0,
            { 0.5f, -0.5f } },
        { "extensible PCM", riff(format(0xFFFE, 1, 16000, 16, extensible) + chunk("data", le16(0x2000))), 16000, 1, 1, 0,
            { 0.25f } },
        { "a data size left open by a streaming writer",
            riff(format(1, 1, 16000, 16) + chunk("data", le16(0x2000) + le16(0x2000), 0xFFFFFFFF)), 16000, 1, 2, 0,
            { 0.25f, 0.25f } },
    };
    // Stereo case traced: the frames are (0x4000, 0x8000) and (0x0000, 0x7FFF). Channel 1 is the
    // right one, so -32768/32768 = -1.0 and 32767/32768. The other cases trace the same way.
    // 24-bit 00 00 C0 is 0xC00000, and -4194304/8388608 = -0.5. 8-bit 0xC0 is (192-128)/128 = 0.5.
    // 0x2000 is 8192/32768 = 0.25. The open size 0xFFFFFFFF still yields the two frames that are
    // present.
    for (const Case& c : cases) {
        const WaveFileReader reader(write(dir, QStringLiteral("case.wav"), c.file));
        EXPECT_EQ(reader.sampleRate(), c.rate) << c.label;
        EXPECT_EQ(reader.channelCount(), c.channels) << c.label;
        EXPECT_EQ(reader.frameCount(), c.frames) << c.label;
        EXPECT_EQ(reader.readChannel(c.channel), c.samples) << c.label;
    }
}

TEST(WaveFileReader, RefusesWhatItCannotReadSafely)
{
    QTemporaryDir dir;
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        { "not RIFF", QByteArray("RIFX") + le32(4) + QByteArray("WAVE") },
        { "no data chunk", riff(format(1, 1, 16000, 16)) },
        { "data before the format", riff(chunk("data", le16(0)) + format(1, 1, 16000, 16)) },
        { "compressed samples", riff(format(2, 1, 16000, 4) + chunk("data", le16(0))) },
        { "a chunk running past the end", riff(chunk("LIST", QByteArray(4, 'x'), 1u << 30) + format(1, 1, 16000, 16)) },
        { "a short format chunk", riff(chunk("fmt ", le16(1) + le16(1)) + chunk("data", le16(0))) },
    };
    // Each refused case is built so that only one rule fails: the wrong magic, no data chunk, data
    // before "fmt ", format tag 2, a LIST size of 2^30 past the end of the file, or a "fmt " body
    // of only 4 bytes.
    for (const auto& [label, bytes] : cases)
        EXPECT_THROW(WaveFileReader(write(dir, QStringLiteral("bad.wav"), bytes)), ValidationFailure) << label;
    EXPECT_THROW(WaveFileReader(dir.filePath(QStringLiteral("absent.wav"))), ValidationFailure);
}

} // namespace
