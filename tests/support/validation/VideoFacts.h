#pragma once

// What FFmpeg's ffprobe reads of a movie a validation mode wrote.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

namespace sonvela::test {

// The first video stream's codec and size, the container's duration and, when counted, its frames.
struct VideoFacts {
    QString codec;
    int width = 0;
    int height = 0;
    int frames = 0;
    double duration = 0;
};

// Whether ffprobe decodes every frame to count them (slow) or reads the stream's header only.
enum class FrameCount { notCounted, counted };

// ffprobe's facts of the movie at `path`, at most 60 s; they stay empty when ffprobe does not end in time.
inline VideoFacts probeVideo(const QString& path, FrameCount frameCount = FrameCount::notCounted)
{
    const bool countFrames = frameCount == FrameCount::counted;
    QStringList arguments { QStringLiteral("-v"), QStringLiteral("error") };
    if (countFrames)
        arguments << QStringLiteral("-count_frames");
    arguments << QStringLiteral("-select_streams") << QStringLiteral("v:0") << QStringLiteral("-show_entries")
              << (countFrames ? QStringLiteral("stream=codec_name,width,height,nb_read_frames:format=duration")
                              : QStringLiteral("stream=codec_name,width,height:format=duration"))
              << QStringLiteral("-of") << QStringLiteral("default=noprint_wrappers=1") << path;
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"), arguments);
    EXPECT_TRUE(ffprobe.waitForFinished(60000)) << "ffprobe did not end: " << path.toStdString();
    if (ffprobe.state() != QProcess::NotRunning) {
        ffprobe.kill();
        ffprobe.waitForFinished(5000);
        return {};
    }
    VideoFacts facts;
    for (const QString& line : QString::fromUtf8(ffprobe.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QString key = line.section(QLatin1Char('='), 0, 0);
        const QString value = line.section(QLatin1Char('='), 1);
        if (key == QLatin1String("codec_name"))
            facts.codec = value;
        else if (key == QLatin1String("width"))
            facts.width = value.toInt();
        else if (key == QLatin1String("height"))
            facts.height = value.toInt();
        else if (key == QLatin1String("nb_read_frames"))
            facts.frames = value.toInt();
        else if (key == QLatin1String("duration"))
            facts.duration = value.toDouble();
    }
    return facts;
}

} // namespace sonvela::test
