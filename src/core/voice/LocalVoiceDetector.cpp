/*
 * Wraps one ql_voice handle that judges 512-sample audio blocks. The constructor turns both URLs
 * into encoded file paths, creates the handle and throws unavailable on any failure; probability()
 * checks the block size and turns a nonzero library status into invalidAudio. The static helpers
 * locate the runtime and model relative to the running executable.
 */
#include "core/voice/LocalVoiceDetector.h"

#include "core/voice/LocalVoiceError.h"
#include "vad/ql_voice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace sonvela {

namespace {

// The file-system path of a local file URL, encoded for the file system; empty for any other URL.
QByteArray filePath(const QUrl& url)
{
    // Any non-local URL yields an empty path, which the constructor rejects as unavailable.
    if (!url.isLocalFile())
        return {};
    return QFile::encodeName(url.toLocalFile());
}

// The bundle's root: the parent of the folder holding the running executable.
QString bundleRoot()
{
    // On Linux this symlink names the running executable; an empty target means it could not be
    // read.
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    if (executable.isEmpty())
        return {};
    // For an executable at /opt/app/bin/prog this gives /opt/app.
    return QDir::cleanPath(QFileInfo(executable).absolutePath() + QStringLiteral("/.."));
}

QUrl bundledFile(const QString& relativePath)
{
    const QString root = bundleRoot();
    if (root.isEmpty())
        return {};
    return QUrl::fromLocalFile(root + QLatin1Char('/') + relativePath);
}

} // namespace

LocalVoiceDetector::LocalVoiceDetector(const QUrl& runtimeURL, const QUrl& modelURL)
{
    const QByteArray runtimePath = filePath(runtimeURL);
    const QByteArray modelPath = filePath(modelURL);
    if (runtimePath.isEmpty() || modelPath.isEmpty())
        throw LocalVoiceError::unavailable();
    // Starts nonzero so a status the library never sets still counts as failure.
    int32_t status = 1;
    m_handle = ql_voice_create(runtimePath.constData(), modelPath.constData(), &status);
    if (m_handle == nullptr || status != 0) {
        // The destructor does not run when the constructor throws, so the handle is released here.
        ql_voice_destroy(m_handle);
        m_handle = nullptr;
        throw LocalVoiceError::unavailable();
    }
}

LocalVoiceDetector::~LocalVoiceDetector()
{
    ql_voice_destroy(m_handle);
}

void LocalVoiceDetector::reset()
{
    ql_voice_reset(m_handle);
}

float LocalVoiceDetector::probability(std::span<const float> samples)
{
    // Exactly blockSamples (512) samples are accepted; any other count throws.
    if (samples.size() != blockSamples)
        throw LocalVoiceError::invalidAudio();
    float result = 0;
    if (ql_voice_process(m_handle, samples.data(), samples.size(), &result) != 0)
        throw LocalVoiceError::invalidAudio();
    return result;
}

QUrl LocalVoiceDetector::bundledRuntimeURL()
{
    return bundledFile(QStringLiteral("lib/QuilloryVoice/libonnxruntime.so.1"));
}

QUrl LocalVoiceDetector::bundledModelURL()
{
    return bundledFile(QStringLiteral("share/QuilloryVoice/silero_vad.onnx"));
}

} // namespace sonvela
