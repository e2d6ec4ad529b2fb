#pragma once

#include <QImage>
#include <QString>

#include <cstdint>

#include <memory>
#include <stdexcept>

namespace sonvela {

// What went wrong while writing a movie; what() is the description in UTF-8.
class VideoWriterError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes an H.264 MPEG-4 movie (libx264 through libavcodec, yuv420p, the encoder's default settings or an
// average bit rate) from frames with their own presentation times, counted in 1/600 s. The movie is
// written to a new file in the target's folder (unnamed where the file system allows it, else under a
// hidden temporary name), only ever through the descriptor that created it, and renamed over the target,
// relative to the folder opened at the start, only once it is complete. So a movie that fails half-way
// never leaves a file under the target's name (an earlier file there stays until then), an earlier file
// at the name is never written into (a hard link there keeps its content), and an entry put at the
// temporary name meanwhile never receives the movie nor takes the target's name (the movie, still open, is
// copied to a new file and published from there). Should the descriptor's number come to name another file
// (closed behind the writer's back and reused), finishing fails rather than name that file. The movie gets
// the permissions of any new file (0644 under the umask).
//
// The frame size of yuv420p must be even: an odd width or height is encoded one pixel larger, the extra
// column or row black.
class Mp4VideoWriter {
public:
    static constexpr int timescale = 600;

    // How the movie is held in the target's folder while it is written.
    enum class TemporaryFile {
        // Unnamed where the file system allows it, else under a hidden temporary name.
        unnamedWhereSupported,
        // Under a hidden temporary name whatever the file system allows, as on one without unnamed files.
        named,
    };

    // Opens the encoder and the temporary file and writes the header. `averageBitRate` in bit/s asks the
    // encoder for that average; 0 leaves its default rate control. Throws VideoWriterError.
    Mp4VideoWriter(const QString& path, int width, int height, int64_t averageBitRate = 0,
        TemporaryFile temporaryFile = TemporaryFile::unnamedWhereSupported);
    // Without finish(): the temporary file is removed.
    ~Mp4VideoWriter();

    Mp4VideoWriter(const Mp4VideoWriter&) = delete;
    Mp4VideoWriter& operator=(const Mp4VideoWriter&) = delete;

    int width() const;
    int height() const;

    // Encodes one frame (any 32-bit RGB format of width × height; alpha is ignored) at `seconds` since
    // the start, rounded to 1/600 s. Times must rise by at least 1/600 s. Throws VideoWriterError.
    void append(const QImage& frame, double seconds);
    // Drains the encoder, writes the trailer and renames the movie over the target. A movie without a frame
    // is no movie: that throws VideoWriterError and leaves the target alone, as does any other failure.
    void finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace sonvela
