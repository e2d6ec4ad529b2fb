#include "platform/media/Mp4VideoWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sonvela {
namespace {

QJsonObject videoStream(const QString& path)
{
    QProcess process;
    process.start(QStringLiteral("ffprobe"), { "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
        "stream=codec_name,width,height,nb_read_frames,time_base", "-of", "json", path });
    EXPECT_TRUE(process.waitForFinished(20000));
    return QJsonDocument::fromJson(process.readAllStandardOutput()).object().value("streams").toArray().at(0).toObject();
}

QStringList filesIn(const QTemporaryDir& directory)
{
    return QDir(directory.path()).entryList(QDir::Files | QDir::Hidden);
}

QStringList entriesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The descriptors of this process open on regular files inside `folder`, named or unnamed ("#123 (deleted)").
std::vector<int> descriptorsInside(const QString& folder)
{
    const QByteArray prefix = QFile::encodeName(QFileInfo(folder).canonicalFilePath()) + '/';
    std::vector<int> found;
    for (const QString& entry : entriesIn(QStringLiteral("/proc/self/fd"))) {
        const QByteArray link = QFile::encodeName(QStringLiteral("/proc/self/fd/") + entry);
        char target[PATH_MAX];
        const ssize_t length = ::readlink(link.constData(), target, sizeof target);
        struct stat status {};
        if (length > 0 && QByteArray(target, length).startsWith(prefix) && ::stat(link.constData(), &status) == 0
            && S_ISREG(status.st_mode))
            found.push_back(entry.toInt());
    }
    return found;
}

TEST(Mp4VideoWriter, AFinishedMovieReplacesTheTargetAndAnUnfinishedOneLeavesNothing)
{
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("movie.mp4"));
    {
        QFile junk(path);
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
        junk.write("an earlier file");
    }
    QImage frame(64, 48, QImage::Format_ARGB32_Premultiplied);
    {
        Mp4VideoWriter writer(path, 64, 48);
        for (int index = 0; index < 5; ++index) {
            frame.fill(QColor(index * 40, 100, 200));
            writer.append(frame, index * 0.1);
        }
        // Until finished the target keeps the earlier file.
        QFile earlier(path);
        ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
        EXPECT_EQ(earlier.readAll(), QByteArray("an earlier file"));
        writer.finish();
    }
    QJsonObject stream = videoStream(path);
    EXPECT_EQ(stream.value("codec_name").toString(), QStringLiteral("h264"));
    EXPECT_EQ(stream.value("width").toInt(), 64);
    EXPECT_EQ(stream.value("nb_read_frames").toString(), QStringLiteral("5"));
    EXPECT_EQ(stream.value("time_base").toString(), QStringLiteral("1/600"));
    EXPECT_EQ(filesIn(directory), QStringList({ "movie.mp4" }));

    // Given up half-way: the finished movie stays, no temporary file is left.
    {
        Mp4VideoWriter writer(path, 64, 48);
        writer.append(frame, 0);
        EXPECT_THROW(writer.append(frame, 0), VideoWriterError); // times must rise
    }
    EXPECT_EQ(videoStream(path).value("nb_read_frames").toString(), QStringLiteral("5"));
    EXPECT_EQ(filesIn(directory), QStringList({ "movie.mp4" }));

    // A movie without frames is no movie: finishing it fails and the finished one stays.
    {
        Mp4VideoWriter writer(path, 64, 48);
        EXPECT_THROW(writer.finish(), VideoWriterError);
    }
    EXPECT_EQ(videoStream(path).value("nb_read_frames").toString(), QStringLiteral("5"));
    EXPECT_EQ(filesIn(directory), QStringList({ "movie.mp4" }));

    // A frame of another size is refused; a movie into a missing folder cannot start.
    {
        Mp4VideoWriter writer(directory.filePath(QStringLiteral("other.mp4")), 64, 48);
        EXPECT_THROW(writer.append(QImage(32, 32, QImage::Format_RGB32), 0), VideoWriterError);
    }
    EXPECT_THROW(Mp4VideoWriter(directory.filePath(QStringLiteral("missing/movie.mp4")), 64, 48), VideoWriterError);
    EXPECT_EQ(filesIn(directory), QStringList({ "movie.mp4" }));
}

// What another program may put in the movie's folder while it is written: a hard link to a file elsewhere
// at the target's name before the start, or a hard or symbolic link to it swapped in (by rename) at every
// name the writer made once it has opened. The file elsewhere keeps its content, and the finished movie
// lands under the target's name as a file of its own. Each case runs with the movie unnamed where the file
// system allows it and again under a temporary name, the way of file systems without unnamed files, where
// there is a name to swap.
TEST(Mp4VideoWriter, AnEntryPutInTheFolderNeverReceivesTheMovieNorTakesItsName)
{
    enum class Plant { hardLinkAtTarget, hardLinkSwappedIn, symbolicLinkSwappedIn };
    using TemporaryFile = Mp4VideoWriter::TemporaryFile;
    struct Case {
        const char* label;
        Plant plant;
        TemporaryFile temporaryFile;
    };
    const Case cases[] = {
        { "a hard link at the target", Plant::hardLinkAtTarget, TemporaryFile::unnamedWhereSupported },
        { "a hard link swapped in after the start", Plant::hardLinkSwappedIn, TemporaryFile::unnamedWhereSupported },
        { "a symbolic link swapped in after the start", Plant::symbolicLinkSwappedIn, TemporaryFile::unnamedWhereSupported },
        { "named: a hard link at the target", Plant::hardLinkAtTarget, TemporaryFile::named },
        { "named: a hard link swapped in after the start", Plant::hardLinkSwappedIn, TemporaryFile::named },
        { "named: a symbolic link swapped in after the start", Plant::symbolicLinkSwappedIn, TemporaryFile::named },
    };
    for (const auto& [label, plant, temporaryFile] : cases) {
        SCOPED_TRACE(label);
        QTemporaryDir scratch;
        const QString folder = scratch.filePath(QStringLiteral("movies"));
        const QString outside = scratch.filePath(QStringLiteral("outside"));
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(QDir().mkpath(outside));
        const QString victim = outside + QStringLiteral("/victim.txt");
        {
            QFile file(victim);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("UNCHANGED");
        }
        const QString path = folder + QStringLiteral("/movie.mp4");
        if (plant == Plant::hardLinkAtTarget) {
            ASSERT_EQ(::link(QFile::encodeName(victim).constData(), QFile::encodeName(path).constData()), 0);
        }
        const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);

        QImage frame(64, 48, QImage::Format_RGB32);
        {
            Mp4VideoWriter writer(path, 64, 48, 0, temporaryFile);
            if (plant != Plant::hardLinkAtTarget) {
                int swapped = 0;
                for (const QString& name :
                    QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
                    if (before.contains(name))
                        continue;
                    const QByteArray swap = QFile::encodeName(folder + QStringLiteral("/swap"));
                    const int made = plant == Plant::hardLinkSwappedIn
                        ? ::link(QFile::encodeName(victim).constData(), swap.constData())
                        : ::symlink(QFile::encodeName(victim).constData(), swap.constData());
                    ASSERT_EQ(made, 0);
                    ASSERT_EQ(::rename(swap.constData(), QFile::encodeName(folder + QLatin1Char('/') + name).constData()), 0);
                    ++swapped;
                }
                if (temporaryFile == TemporaryFile::named) {
                    EXPECT_EQ(swapped, 1) << "the movie's temporary name";
                }
            }
            for (int index = 0; index < 5; ++index) {
                frame.fill(QColor(index * 40, 100, 200));
                writer.append(frame, index * 0.1);
            }
            writer.finish();
        }
        QFile kept(victim);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("UNCHANGED"));
        struct stat status {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(status.st_nlink, 1u);
        EXPECT_EQ(videoStream(path).value("nb_read_frames").toString(), QStringLiteral("5"));
    }
}

// The writer's descriptor number comes to name another file while the movie is written (as when some library
// closes a descriptor it does not own and the number is reused): the rest of the movie goes into that file,
// which is never named as the movie, and nothing is left in the folder.
TEST(Mp4VideoWriter, ADescriptorThatComesToNameAnotherFileIsNeverPublished)
{
    using TemporaryFile = Mp4VideoWriter::TemporaryFile;
    for (const TemporaryFile temporaryFile : { TemporaryFile::unnamedWhereSupported, TemporaryFile::named }) {
        SCOPED_TRACE(temporaryFile == TemporaryFile::named ? "named" : "unnamed where supported");
        QTemporaryDir scratch;
        const QString folder = scratch.filePath(QStringLiteral("movies"));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/movie.mp4");
        const int other = ::open(QFile::encodeName(scratch.filePath(QStringLiteral("other"))).constData(),
            O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(other, 0) << std::strerror(errno);
        QImage frame(64, 48, QImage::Format_RGB32);
        frame.fill(Qt::darkCyan);
        {
            Mp4VideoWriter writer(path, 64, 48, 0, temporaryFile);
            writer.append(frame, 0);
            const std::vector<int> movie = descriptorsInside(folder);
            ASSERT_EQ(movie.size(), 1u) << "the writer's descriptor";
            ASSERT_EQ(::dup2(other, movie.front()), movie.front()) << std::strerror(errno);
            writer.append(frame, 0.1);
            try {
                writer.finish();
                ADD_FAILURE() << "another file was published as the movie";
            } catch (const VideoWriterError& error) {
                EXPECT_STREQ(error.what(), "the movie file was replaced while it was written");
            }
        }
        EXPECT_EQ(entriesIn(folder), QStringList());
        ::close(other);
    }
}

// The target's folder removed while the movie, unnamed, is written: it cannot be named, and the failure says
// why.
TEST(Mp4VideoWriter, AMovieWhoseFolderWasRemovedFailsSayingSo)
{
    QTemporaryDir scratch;
    const QString folder = scratch.filePath(QStringLiteral("movies"));
    ASSERT_TRUE(QDir().mkpath(folder));
    Mp4VideoWriter writer(folder + QStringLiteral("/movie.mp4"), 64, 48);
    QImage frame(64, 48, QImage::Format_RGB32);
    for (int index = 0; index < 3; ++index) {
        frame.fill(QColor(index * 60, 80, 160));
        writer.append(frame, index * 0.1);
    }
    if (!entriesIn(folder).isEmpty())
        GTEST_SKIP() << "the file system of " << folder.toStdString() << " has no unnamed files";
    ASSERT_EQ(::rmdir(QFile::encodeName(folder).constData()), 0) << std::strerror(errno);
    try {
        writer.finish();
        ADD_FAILURE() << "a movie was named in a removed folder";
    } catch (const VideoWriterError& error) {
        const std::string text = error.what();
        EXPECT_TRUE(text.starts_with("cannot name the movie file: ")) << text;
        EXPECT_NE(text.find("through /proc/self/fd: "), std::string::npos) << text;
        EXPECT_NE(text.find("by its descriptor: "), std::string::npos) << text;
        EXPECT_NE(text.find("its folder was removed"), std::string::npos) << text;
    }
}

TEST(Mp4VideoWriter, AnOddSizeIsEncodedOnePixelLarger)
{
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("odd.mp4"));
    Mp4VideoWriter writer(path, 65, 47);
    QImage frame(65, 47, QImage::Format_RGB32);
    frame.fill(Qt::white);
    writer.append(frame, 0);
    writer.append(frame, 1.0 / 600);
    writer.finish();
    const QJsonObject stream = videoStream(path);
    EXPECT_EQ(stream.value("width").toInt(), 66);
    EXPECT_EQ(stream.value("height").toInt(), 48);
    EXPECT_EQ(stream.value("nb_read_frames").toString(), QStringLiteral("2"));
}

// The encoder holds the average it is asked for, and the file has the mode of any new file.
TEST(Mp4VideoWriter, AnAverageBitRateIsHeldAndTheMovieIsReadableByOthers)
{
    QTemporaryDir directory;
    const mode_t mask = ::umask(022);
    struct Case {
        const char* name;
        int64_t bitRate;
    };
    for (const Case& c : { Case { "two.mp4", 2'000'000 }, Case { "four.mp4", 4'000'000 } }) {
        const QString path = directory.filePath(QString::fromLatin1(c.name));
        Mp4VideoWriter writer(path, 320, 240, c.bitRate);
        QImage frame(320, 240, QImage::Format_RGB32);
        quint32 seed = 1;
        // Three seconds of noise at 30 frames per second: more than the rate can carry, so the encoder
        // must spend about all of it.
        for (int n = 0; n < 90; ++n) {
            for (int y = 0; y < frame.height(); ++y) {
                auto* line = reinterpret_cast<quint32*>(frame.scanLine(y));
                for (int x = 0; x < frame.width(); ++x) {
                    seed = seed * 1664525u + 1013904223u;
                    line[x] = 0xff000000u | (seed >> 8);
                }
            }
            writer.append(frame, n / 30.0);
        }
        writer.finish();
        QProcess process;
        process.start(QStringLiteral("ffprobe"), { "-v", "error", "-select_streams", "v:0", "-show_entries",
            "stream=bit_rate", "-of", "default=noprint_wrappers=1:nokey=1", path });
        ASSERT_TRUE(process.waitForFinished(20000));
        const double measured = process.readAllStandardOutput().trimmed().toDouble();
        EXPECT_GT(measured, 0.8 * double(c.bitRate)) << c.name;
        EXPECT_LT(measured, 1.2 * double(c.bitRate)) << c.name;
        EXPECT_EQ(QFile::permissions(path),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser
                | QFileDevice::ReadGroup | QFileDevice::ReadOther)
            << c.name;
    }
    ::umask(mask);
}

} // namespace
} // namespace sonvela
