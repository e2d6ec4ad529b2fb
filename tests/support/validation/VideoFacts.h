#pragma once

// What FFmpeg's ffprobe reads of a movie a validation mode wrote.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace sonvela::test {

// The first video stream's codec, size, duration, average frame rate and packets, the container's duration
// and, when counted, the stream's frames.
struct VideoFacts {
    QString codec;
    int width = 0;
    int height = 0;
    int frames = 0;
    double duration = 0; // the container's
    double streamDuration = 0;
    double averageFrameRate = 0; // frames per second; 0 when ffprobe has none
    std::vector<int64_t> packetPts; // in the stream's time base, in order
    std::vector<double> packetTimes; // in seconds, in order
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
    const QString streamEntries = QStringLiteral("stream=codec_name,width,height,duration,avg_frame_rate")
        + (countFrames ? QStringLiteral(",nb_read_frames") : QString());
    arguments << QStringLiteral("-select_streams") << QStringLiteral("v:0") << QStringLiteral("-show_entries")
              << streamEntries + QStringLiteral(":format=duration:packet=pts,pts_time") << QStringLiteral("-of")
              << QStringLiteral("json") << path;
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"), arguments);
    EXPECT_TRUE(ffprobe.waitForFinished(60000)) << "ffprobe did not end: " << path.toStdString();
    if (ffprobe.state() != QProcess::NotRunning) {
        ffprobe.kill();
        ffprobe.waitForFinished(5000);
        return {};
    }
    const QJsonObject probed = QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
    const QJsonObject stream = probed.value(QLatin1String("streams")).toArray().at(0).toObject();
    VideoFacts facts;
    facts.codec = stream.value(QLatin1String("codec_name")).toString();
    facts.width = stream.value(QLatin1String("width")).toInt();
    facts.height = stream.value(QLatin1String("height")).toInt();
    facts.frames = stream.value(QLatin1String("nb_read_frames")).toString().toInt();
    facts.duration = probed.value(QLatin1String("format")).toObject().value(QLatin1String("duration")).toString().toDouble();
    facts.streamDuration = stream.value(QLatin1String("duration")).toString().toDouble();
    const QStringList rate = stream.value(QLatin1String("avg_frame_rate")).toString().split(QLatin1Char('/'));
    if (rate.size() == 2 && rate[1].toDouble() != 0)
        facts.averageFrameRate = rate[0].toDouble() / rate[1].toDouble();
    for (const QJsonValue packet : probed.value(QLatin1String("packets")).toArray()) {
        facts.packetPts.push_back(packet.toObject().value(QLatin1String("pts")).toInteger());
        bool number = false;
        const double time = packet.toObject().value(QLatin1String("pts_time")).toString().toDouble(&number);
        if (number)
            facts.packetTimes.push_back(time);
    }
    std::sort(facts.packetPts.begin(), facts.packetPts.end());
    std::sort(facts.packetTimes.begin(), facts.packetTimes.end());
    return facts;
}

} // namespace sonvela::test
