// Any bytes as a WAVE file on disk: the reader either refuses them with its own failure or yields, for
// every channel it reports, exactly one sample per frame.

#include "support/fuzz/FuzzInput.h"
#include "validation/harness/ValidationFailure.h"
#include "validation/health/WaveFileReader.h"

#include <QFile>
#include <QTemporaryDir>

using namespace sonvela;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("input.wav"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    try {
        const WaveFileReader reader(path);
        fuzz::require(reader.channelCount() > 0 && reader.frameCount() >= 0, "a format it accepted has channels");
        fuzz::require(reader.frameCount() * reader.channelCount() <= static_cast<qint64>(size), "frames lie inside the file");
        for (int channel = 0; channel < reader.channelCount() && channel < 4; ++channel) {
            const std::vector<float> samples = reader.readChannel(channel);
            fuzz::require(static_cast<qint64>(samples.size()) == reader.frameCount(), "one sample per frame");
        }
    } catch (const ValidationFailure&) {
    }
    return 0;
}
