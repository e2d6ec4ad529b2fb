#include "validation/account/PublicClientAudioFixture.h"

#include "core/account/AccountError.h"
#include "validation/harness/ValidationFailure.h"

#include <QFile>
#include <QtEndian>
#include <cerrno>
#include <cstring>
#include <optional>

namespace sonvela {

namespace {

quint32 u32(const QByteArray& bytes, qint64 offset)
{
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

bool bytesAre(const QByteArray& bytes, qint64 offset, unsigned char first, unsigned char second)
{
    return static_cast<unsigned char>(bytes.at(offset)) == first && static_cast<unsigned char>(bytes.at(offset + 1)) == second;
}

} // namespace

QByteArray PublicClientAudioFixture::readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ValidationFailure(QStringLiteral("NSPOSIXErrorDomain"), ENOENT, file.errorString());
    if (file.size() > maximumFileBytes)
        throw ValidationFailure::systemError(EFBIG);
    QByteArray bytes = file.read(maximumFileBytes + 1);
    if (file.error() != QFileDevice::NoError)
        throw ValidationFailure::systemError(EIO);
    if (bytes.size() > maximumFileBytes)
        throw ValidationFailure::systemError(EFBIG);
    return bytes;
}

QByteArray PublicClientAudioFixture::pcmOf(const QByteArray& file)
{
    const qint64 size = file.size();
    if (size <= 44 || !file.startsWith("RIFF") || file.mid(8, 4) != "WAVE")
        throw AccountError::message(formatSentence);

    bool formatAcceptable = false;
    std::optional<QByteArray> pcm;
    qint64 chunk = 12;
    while (chunk + 8 <= size) {
        const qint64 length = u32(file, chunk + 4);
        const qint64 payload = chunk + 8;
        if (size - payload < length)
            throw AccountError::message(incompleteSentence);
        const QByteArray identifier = file.mid(chunk, 4);
        if (identifier == "fmt " && length >= 16) {
            formatAcceptable = bytesAre(file, payload, 1, 0) && bytesAre(file, payload + 2, 1, 0)
                && u32(file, payload + 4) == 16000 && bytesAre(file, payload + 14, 16, 0);
        } else if (identifier == "data") {
            pcm = file.mid(payload, length);
        }
        chunk = payload + length + (length % 2);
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
