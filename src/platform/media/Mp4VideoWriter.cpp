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
#include <unistd.h>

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

} // namespace

struct Mp4VideoWriter::State {
    QString target;
    QString temporary;
    int width = 0; // of the frames handed in
    int height = 0;
    AVFormatContext* format = nullptr;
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
        if (format && format->pb)
            avio_closep(&format->pb);
        avformat_free_context(format);
        avcodec_free_context(&encoder);
        av_frame_free(&frame);
        av_packet_free(&packet);
        av_packet_free(&held);
        sws_freeContext(scaler);
        if (!finished && !temporary.isEmpty())
            QFile::remove(temporary);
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

Mp4VideoWriter::Mp4VideoWriter(const QString& path, int width, int height, int64_t averageBitRate)
    : m_state(std::make_unique<State>())
{
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
    if (width < 1 || height < 1)
        throw VideoWriterError("the movie has no pixels");
    if (averageBitRate < 0)
        throw VideoWriterError("the bit rate is negative");
    State& s = *m_state;
    s.target = QFileInfo(path).absoluteFilePath();
    s.width = width;
    s.height = height;

    // A unique name beside the target, so the final rename stays within one file system.
    // Created here with the mode of any new file (the umask applies), never over an existing entry.
    {
        const QString temporary = QFileInfo(s.target).absolutePath() + QStringLiteral("/.") + QFileInfo(s.target).fileName()
            + QStringLiteral(".") + QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".part");
        const int fd = ::open(QFile::encodeName(temporary).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0)
            throw VideoWriterError(std::string("cannot create the movie file: ") + std::strerror(errno));
        ::close(fd);
        s.temporary = temporary;
    }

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

    check(avio_open(&s.format->pb, QFile::encodeName(s.temporary).constData(), AVIO_FLAG_WRITE),
        "cannot open the movie file");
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
    check(avio_closep(&s.format->pb), "cannot close the movie file");
    // rename() replaces an earlier file at the target in one step.
    if (::rename(QFile::encodeName(s.temporary).constData(), QFile::encodeName(s.target).constData()) != 0)
        throw VideoWriterError(std::string("cannot move the movie into place: ") + std::strerror(errno));
    s.finished = true;
}

} // namespace sonvela
