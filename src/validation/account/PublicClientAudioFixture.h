#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace sonvela {

// The recording the live public-client run streams: a RIFF/WAVE file of 16 kHz mono signed 16-bit PCM.
// Ten seconds of it, from 34.76 s into the data, go to each relay tier in 100 slices of 100 ms.
class PublicClientAudioFixture {
public:
    static constexpr qsizetype sliceBytes = 3200;
    static constexpr int sliceCount = 100;
    static constexpr qsizetype firstSliceOffset = 1'112'320;
    // The PCM the slices need: the offset plus 10 s.
    static constexpr qsizetype requiredBytes = firstSliceOffset + sliceBytes * sliceCount;

    static inline const QString formatSentence = QStringLiteral("音频夹具格式错误");
    static inline const QString incompleteSentence = QStringLiteral("音频夹具不完整");
    static inline const QString layoutSentence = QStringLiteral("需要16k单声道PCM16夹具");

    // Reads the file whole through the WAVE reader (its size limit, regular files only). Fails with the
    // system's error when it cannot be read or is too large.
    static QByteArray readFile(const QString& path);
    // The PCM samples of the file's (last) data chunk, checked against the layout above. Throws
    // AccountError with one of the three sentences.
    static QByteArray pcmOf(const QByteArray& file);
    // Slice k (0 to 99) of the PCM.
    static QByteArray slice(const QByteArray& pcm, int index);
};

} // namespace sonvela
