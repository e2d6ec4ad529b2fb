/*
 * Runs this program, or a given executable, as a child with a read option and a suite name, and
 * returns the trimmed text the child prints. Every failure to start, finish, exit with 0 or decode
 * throws with the read's failure text.
 */
#include "validation/auralume/AuralumePreferenceReader.h"

#include "validation/capture/NativeValidationCapture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStringDecoder>

#include <algorithm>

namespace sonvela {

AuralumePreferenceReader::Read AuralumePreferenceReader::enabled()
{
    return { QStringLiteral("--auralume-preference-read"), QStringLiteral("Preference subprocess failed") };
}

AuralumePreferenceReader::Read AuralumePreferenceReader::size()
{
    return { QStringLiteral("--auralume-size-preference-read"), QStringLiteral("Size preference subprocess failed") };
}

QString AuralumePreferenceReader::run(const Read& read, const QString& suiteName, const QString& executable)
{
    QProcess child;
    // Forwarding the child's error stream leaves standard output holding only the answer.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.setInputChannelMode(QProcess::ForwardedInputChannel);
    // An empty executable means this program itself.
    child.start(executable.isEmpty() ? QCoreApplication::applicationFilePath() : executable, { read.option, suiteName });
    // One deadline for the start and the run together.
    const QDeadlineTimer deadline(timeoutMs);
    if (!child.waitForStarted(int(deadline.remainingTime())))
        throw NativeValidationCapture::failure(read.failureText + QStringLiteral(": ") + child.errorString());
    // Waits at least 1 ms, so a start that used up the deadline still gets one short wait for the
    // finish.
    if (!child.waitForFinished(int(std::max<qint64>(1, deadline.remainingTime())))) {
        child.kill();
        // Gives the killed child up to 2 s to be reaped before the throw.
        child.waitForFinished(2000);
        throw NativeValidationCapture::failure(read.failureText);
    }
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        throw NativeValidationCapture::failure(read.failureText);
    // At most 4096 bytes are read; anything beyond is ignored.
    const QByteArray bytes = child.read(outputLimit);
    // A stateless decoder flags any invalid UTF-8 in this one buffer.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw NativeValidationCapture::failure(read.failureText);
    return text.trimmed();
}

} // namespace sonvela
