/*
 * Pulls the PCM samples out of a WAVE file and cuts them into fixed-size slices. readFile loads
 * the bytes, pcmOf checks the RIFF layout and the format chunk and returns the data chunk, and
 * slice indexes into that result.
 */
#include "validation/account/PublicClientAudioFixture.h"

#include "core/account/AccountError.h"
#include "validation/fixtures/WaveFileReader.h"

#include <QtEndian>
#include <optional>

namespace sonvela {

QByteArray PublicClientAudioFixture::readFile(const QString& path)
{
    return WaveFileReader::readFile(path);
}

QByteArray PublicClientAudioFixture::pcmOf(const QByteArray& file)
{
    if (file.size() <= 44 || !WaveFileReader::isRiffWave(file))
        throw AccountError::message(formatSentence);

    bool formatAcceptable = false;
    std::optional<QByteArray> pcm;
    for (const WaveFileReader::Chunk& chunk : WaveFileReader::chunks(file)) {
        if (chunk.runsPastTheEnd())
            throw AccountError::message(incompleteSentence);
        const QByteArray payload = chunk.payloadOf(file);
        if (chunk.identifier == "fmt " && chunk.declaredBytes >= 16) {
            const auto byteIs = [&payload](int offset, unsigned char value) { return static_cast<unsigned char>(payload.at(offset)) == value; };
            // The fmt fields are little-endian: format tag 1 (PCM), one channel, 16000 samples per
            // second at offset 4 and 16 bits per sample at offset 14. A later fmt chunk overrides
            // an earlier one, and the last data chunk wins.
            formatAcceptable = byteIs(0, 1) && byteIs(1, 0) && byteIs(2, 1) && byteIs(3, 0)
                && qFromLittleEndian<quint32>(payload.constData() + 4) == 16000 && byteIs(14, 16) && byteIs(15, 0);
        } else if (chunk.identifier == "data") {
            pcm = payload;
        }
    }
    if (!formatAcceptable || !pcm || pcm->size() < requiredBytes)
        throw AccountError::message(layoutSentence);
    return *pcm;
}

QByteArray PublicClientAudioFixture::slice(const QByteArray& pcm, int index)
{
    return pcm.mid(firstSliceOffset + sliceBytes * index, sliceBytes);
}

} // namespace sonvela
