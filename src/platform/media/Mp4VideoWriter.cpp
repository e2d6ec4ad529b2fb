#include "platform/media/Mp4VideoWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace sonvela {

namespace {

std::string errorText(const char* what, int code)
{
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buffer, sizeof buffer);
    return std::string(what) + ": " + buffer;
}

void check(int code, const char* what)
{
    if (code < 0)
        throw VideoWriterError(errorText(what, code));
}

// Hands the muxer's bytes to the movie's descriptor: every byte, or the error.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
int writeToFile(void* opaque, const uint8_t* bytes, int size)
#else
int writeToFile(void* opaque, uint8_t* bytes, int size)
#endif
{
    const int fd = *static_cast<const int*>(opaque);
    int done = 0;
    while (done < size) {
        const ssize_t count = ::write(fd, bytes + done, size_t(size - done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return AVERROR(errno);
        if (count == 0)
            return AVERROR(EIO);
        done += int(count);
    }
    return size;
}

// The muxer goes back to fill in sizes; AVSEEK_SIZE asks for the file's size.
int64_t seekInFile(void* opaque, int64_t offset, int whence)
{
    const int fd = *static_cast<const int*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat status {};
        return ::fstat(fd, &status) == 0 ? int64_t(status.st_size) : AVERROR(errno);
    }
    const off_t position = ::lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
    return position < 0 ? AVERROR(errno) : int64_t(position);
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A name for the movie beside the target: hidden, unique, so the final rename stays within one folder.
QByteArray temporaryNameFor(const QByteArray& leaf)
{
    return "." + leaf + "." + QUuid::createUuid().toString(QUuid::Id128).toLatin1() + ".part";
}

[[noreturn]] void throwSystem(const char* what, int code)
{
    throw VideoWriterError(std::string(what) + ": " + std::strerror(code));
}

} // namespace

struct Mp4VideoWriter::State {
    // The target's folder, opened once: the movie is created, named and renamed relative to it.
    int folder = -1;
    QByteArray leaf;
    // The movie itself, written only through this descriptor; never opened again by a name.
    int file = -1;
    // Which file the movie is (device and inode), noted when `file` is made: the descriptor's number could
    // come to name another file (a library closing a descriptor it does not own, then the number reused),
    // and only this file may ever be named as the movie.
    struct stat movie {};
    // The movie's name beside the target while it has one (empty for an unnamed file, see open()).
    QByteArray temporary;
    int width = 0; // of the frames handed in
    int height = 0;
    AVFormatContext* format = nullptr;
    AVIOContext* output = nullptr;
    AVCodecContext* encoder = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scaler = nullptr;
    bool headerWritten = false;
    bool finished = false;
    int64_t lastPts = -1;

    ~State()
    {
        closeOutput();
        avformat_free_context(format);
        avcodec_free_context(&encoder);
        av_frame_free(&frame);
        av_packet_free(&packet);
        av_packet_free(&held);
        sws_freeContext(scaler);
        if (!finished)
            removeTemporary();
        if (file >= 0)
            ::close(file);
        if (folder >= 0)
            ::close(folder);
    }

    // Creates the movie in the target's folder: unnamed where the file system allows it (O_TMPFILE) and
    // `kind` asks for it, so nothing can stand in for it by name while it is written, else under a new
    // hidden name (never over an existing entry). The mode is that of any new file (the umask applies).
    // The descriptor reads too: a movie whose name is taken from it is copied out through it (publish()).
    void open(TemporaryFile kind)
    {
        if (kind == TemporaryFile::unnamedWhereSupported) {
            file = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
            if (file >= 0) {
                noteMovie();
                return;
            }
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
                throwSystem("cannot create the movie file", errno);
        }
        const QByteArray name = temporaryNameFor(leaf);
        file = createNamed(name);
        temporary = name;
        noteMovie();
    }

    void noteMovie()
    {
        if (::fstat(file, &movie) != 0)
            throwSystem("cannot examine the movie file", errno);
    }

    // Whether the descriptor still names the movie's file.
    bool descriptorHoldsMovie() const
    {
        struct stat own {};
        return ::fstat(file, &own) == 0 && sameFile(own, movie);
    }

    // A new file at `name` in the folder, never over an existing entry nor through a link.
    int createNamed(const QByteArray& name) const
    {
        const int created = ::openat(folder, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (created < 0)
            throwSystem("cannot create the movie file", errno);
        return created;
    }

    // Whether the entry `name` of the folder is the movie itself (not a link, not another file, not whatever
    // the descriptor names now).
    bool holdsMovie(const QByteArray& name) const
    {
        struct stat entry {};
        return ::fstatat(folder, name.constData(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(movie, entry);
    }

    void removeTemporary()
    {
        if (!temporary.isEmpty() && holdsMovie(temporary))
            ::unlinkat(folder, temporary.constData(), 0);
        temporary.clear();
    }

    // Moves the finished movie into a new file under a fresh hidden name, copied through the descriptor;
    // the copy then stands for the movie (and is removed like any unfinished movie when this fails). For a
    // movie whose temporary name another entry has taken: that entry is not ours and stays where it is.
    void copyToFreshFile()
    {
        const QByteArray name = temporaryNameFor(leaf);
        const int copy = createNamed(name);
        const int original = std::exchange(file, copy);
        temporary = name;
        const int error = ::fstat(copy, &movie) == 0 ? copyBytes(original, copy) : errno;
        ::close(original);
        if (error != 0)
            throwSystem("cannot copy the movie file", error);
    }

    // Copies all of `from` to `to` from its start; 0, or the error.
    static int copyBytes(int from, int to)
    {
        char buffer[64 * 1024];
        for (off_t offset = 0;;) {
            const ssize_t count = ::pread(from, buffer, sizeof buffer, offset);
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                return errno;
            if (count == 0)
                return 0;
            for (ssize_t done = 0; done < count;) {
                const ssize_t written = ::write(to, buffer + done, size_t(count - done));
                if (written < 0 && errno == EINTR)
                    continue;
                if (written < 0)
                    return errno;
                if (written == 0)
                    return EIO;
                done += written;
            }
            offset += count;
        }
    }

    // Gives the finished movie the target's name, replacing an earlier entry there (a hard link to a file
    // elsewhere loses only its name here). Only the movie's own file moves: an unnamed one gets a fresh
    // name first; one whose temporary name another entry has taken is copied to a new file first; and the
    // target is checked after the rename, so an entry slipped in meanwhile is taken away again and never
    // left under the target's name. A descriptor that has come to name another file by then is never named
    // nor copied: whatever it names now is not the movie.
    void publish()
    {
        if (!descriptorHoldsMovie())
            throw VideoWriterError("the movie file was replaced while it was written");
        if (temporary.isEmpty()) {
            const QByteArray name = temporaryNameFor(leaf);
            const QByteArray self = "/proc/self/fd/" + QByteArray::number(file);
            if (::linkat(AT_FDCWD, self.constData(), folder, name.constData(), AT_SYMLINK_FOLLOW) != 0) {
                const int throughProc = errno;
                if (::linkat(file, "", folder, name.constData(), AT_EMPTY_PATH) != 0)
                    throwUnnamed(throughProc, errno);
            }
            temporary = name;
        }
        if (!holdsMovie(temporary)) {
            temporary.clear();
            copyToFreshFile();
        }
        if (!holdsMovie(temporary))
            throw VideoWriterError("the movie file was replaced while it was written");
        if (::renameat(folder, temporary.constData(), folder, leaf.constData()) != 0)
            throwSystem("cannot move the movie into place", errno);
        temporary.clear();
        if (!holdsMovie(leaf)) {
            ::unlinkat(folder, leaf.constData(), 0);
            throw VideoWriterError("the movie file was replaced while it was moved into place");
        }
    }

    // Both ways of naming an unnamed movie failed. Both errors are told (a kernel before 6.10 refuses the
    // second with ENOENT, whatever happened, to a process without CAP_DAC_READ_SEARCH in the first user
    // namespace), and whether the folder still exists: a removed folder has no links left.
    [[noreturn]] void throwUnnamed(int throughProc, int byDescriptor) const
    {
        std::string text = std::string("cannot name the movie file: through /proc/self/fd: ") + std::strerror(throughProc)
            + "; by its descriptor: " + std::strerror(byDescriptor) + "; ";
        struct stat status {};
        if (::fstat(folder, &status) != 0)
            text += std::string("its folder cannot be examined: ") + std::strerror(errno);
        else
            text += status.st_nlink == 0 ? "its folder was removed" : "its folder is still there";
        throw VideoWriterError(text);
    }

    void closeOutput()
    {
        if (output) {
            av_freep(&output->buffer);
            avio_context_free(&output);
        }
        if (format)
            format->pb = nullptr;
    }

    // The latest packet, written once the next one tells its duration (the gap between their times); the
    // last one lasts as long as the one before it. Without durations the movie would end at the last
    // frame's start.
    AVPacket* held = nullptr;
    int64_t lastDuration = 0;

    void write(AVPacket* ready)
    {
        av_packet_rescale_ts(ready, encoder->time_base, stream->time_base);
        ready->stream_index = stream->index;
        check(av_interleaved_write_frame(format, ready), "writing the movie failed");
    }

    // Hands every packet the encoder has ready to the file; at the end also the held one.
    void drain(bool end = false)
    {
        for (;;) {
            const int code = avcodec_receive_packet(encoder, packet);
            if (code == AVERROR(EAGAIN) || code == AVERROR_EOF)
                break;
            check(code, "encoding failed");
            if (held->data) {
                lastDuration = std::max<int64_t>(1, packet->dts - held->dts);
                held->duration = lastDuration;
                write(held);
            }
            av_packet_move_ref(held, packet);
        }
        if (end && held->data) {
            held->duration = std::max<int64_t>(1, lastDuration);
            write(held);
        }
    }
};

Mp4VideoWriter::Mp4VideoWriter(const QString& path, int width, int height, int64_t averageBitRate, TemporaryFile temporaryFile)
    : m_state(std::make_unique<State>())
{
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
    if (width < 1 || height < 1)
        throw VideoWriterError("the movie has no pixels");
    if (averageBitRate < 0)
        throw VideoWriterError("the bit rate is negative");
    State& s = *m_state;
    s.width = width;
    s.height = height;

    const QFileInfo target(QFileInfo(path).absoluteFilePath());
    s.folder = ::open(QFile::encodeName(target.absolutePath()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (s.folder < 0)
        throwSystem("cannot open the movie's folder", errno);
    s.leaf = QFile::encodeName(target.fileName());
    s.open(temporaryFile);

    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        throw VideoWriterError("the H.264 encoder libx264 is not available");
    check(avformat_alloc_output_context2(&s.format, nullptr, "mp4", nullptr), "cannot make the MPEG-4 writer");
    s.stream = avformat_new_stream(s.format, nullptr);
    s.encoder = avcodec_alloc_context3(codec);
    s.frame = av_frame_alloc();
    s.packet = av_packet_alloc();
    s.held = av_packet_alloc();
    if (!s.stream || !s.encoder || !s.frame || !s.packet || !s.held)
        throw VideoWriterError("out of memory");

    s.encoder->width = width + (width % 2);
    s.encoder->height = height + (height % 2);
    s.encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    s.encoder->time_base = AVRational { 1, timescale };
    // No reordered frames: decoding order is presentation order, so each frame's duration is the gap to
    // the next one and the last frame lasts as long as the one before it.
    s.encoder->max_b_frames = 0;
    if (averageBitRate > 0)
        s.encoder->bit_rate = averageBitRate;
    if (s.format->oformat->flags & AVFMT_GLOBALHEADER)
        s.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // libx264's defaults, but its "veryfast" preset: a recording is made while the validation drives the
    // windows on the same computer, and each frame must cost little.
    AVDictionary* encoderOptions = nullptr;
    av_dict_set(&encoderOptions, "preset", "veryfast", 0);
    const int opened = avcodec_open2(s.encoder, codec, &encoderOptions);
    av_dict_free(&encoderOptions);
    check(opened, "cannot start the H.264 encoder");
    check(avcodec_parameters_from_context(s.stream->codecpar, s.encoder), "cannot describe the video track");
    s.stream->time_base = s.encoder->time_base;

    s.frame->format = s.encoder->pix_fmt;
    s.frame->width = s.encoder->width;
    s.frame->height = s.encoder->height;
    check(av_frame_get_buffer(s.frame, 0), "cannot allocate a frame");
    s.scaler = sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
        nullptr, nullptr);
    if (!s.scaler)
        throw VideoWriterError("cannot convert frames to yuv420p");

    // The muxer writes through our descriptor (and seeks back in it to fill in sizes).
    constexpr int outputBufferBytes = 64 * 1024;
    auto* buffer = static_cast<unsigned char*>(av_malloc(outputBufferBytes));
    if (buffer)
        s.output = avio_alloc_context(buffer, outputBufferBytes, 1, &s.file, nullptr, writeToFile, seekInFile);
    if (!s.output) {
        av_free(buffer);
        throw VideoWriterError("out of memory");
    }
    s.format->pb = s.output;
    s.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The track keeps the frames' own timescale.
    AVDictionary* muxerOptions = nullptr;
    av_dict_set(&muxerOptions, "video_track_timescale", "600", 0);
    const int started = avformat_write_header(s.format, &muxerOptions);
    av_dict_free(&muxerOptions);
    check(started, "cannot start the movie");
    s.headerWritten = true;
}

Mp4VideoWriter::~Mp4VideoWriter() = default;

int Mp4VideoWriter::width() const
{
    return m_state->width;
}

int Mp4VideoWriter::height() const
{
    return m_state->height;
}

void Mp4VideoWriter::append(const QImage& image, double seconds)
{
    State& s = *m_state;
    if (s.finished)
        throw VideoWriterError("the movie is already finished");
    QImage source = image;
    if (source.format() != QImage::Format_ARGB32 && source.format() != QImage::Format_ARGB32_Premultiplied
        && source.format() != QImage::Format_RGB32)
        source = source.convertToFormat(QImage::Format_RGB32);
    if (source.width() != s.width || source.height() != s.height)
        throw VideoWriterError("the frame does not have the movie's size");
    const int64_t pts = std::llround(seconds * timescale);
    if (pts <= s.lastPts)
        throw VideoWriterError("frame times must rise");

    check(av_frame_make_writable(s.frame), "cannot write the frame");
    // The padding of an odd size stays black (Y 16, chroma 128).
    if (s.encoder->width != s.width || s.encoder->height != s.height) {
        for (int y = 0; y < s.frame->height; ++y)
            std::memset(s.frame->data[0] + qsizetype(y) * s.frame->linesize[0], 16, size_t(s.frame->width));
        for (int plane = 1; plane < 3; ++plane)
            for (int y = 0; y < s.frame->height / 2; ++y)
                std::memset(s.frame->data[plane] + qsizetype(y) * s.frame->linesize[plane], 128, size_t(s.frame->width / 2));
    }
    const uint8_t* planes[1] = { source.constBits() };
    const int strides[1] = { int(source.bytesPerLine()) };
    sws_scale(s.scaler, planes, strides, 0, s.height, s.frame->data, s.frame->linesize);
    s.frame->pts = pts;
    check(avcodec_send_frame(s.encoder, s.frame), "encoding failed");
    s.lastPts = pts;
    s.drain();
}

void Mp4VideoWriter::finish()
{
    State& s = *m_state;
    if (s.finished)
        return;
    if (s.lastPts < 0)
        throw VideoWriterError("the movie has no frames");
    check(avcodec_send_frame(s.encoder, nullptr), "encoding failed");
    s.drain(true);
    check(av_write_trailer(s.format), "cannot finish the movie");
    s.headerWritten = false;
    avio_flush(s.output);
    const int written = s.output->error;
    s.closeOutput();
    check(written, "cannot write the movie file");
    s.publish();
    s.finished = true;
}

} // namespace sonvela
