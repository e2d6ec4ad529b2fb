#pragma once

#include <QString>

namespace sonvela {

// The file side of exporting a session's text: the name offered in the save dialog and the write.
class SubtitleHistoryExport {
public:
    // The name used when the title leaves nothing.
    static inline const QString fallbackBaseName = QStringLiteral("Quillory-字幕记录");
    // The longest file name, in UTF-8 bytes, that Linux file systems hold.
    static constexpr int maximumNameBytes = 255;

    // The title with each "/", "\", ":", line feed, carriage return and NUL replaced by "-" and its
    // leading dots dropped (nothing else changes, not even surrounding spaces), and ".txt". A name
    // longer than a file name can be is cut at a character boundary so that it still fits with ".txt";
    // the fallback stands in when nothing is left after the cut. The name never starts with a dot.
    static QString defaultFileName(const QString& title);

    // The folder the save dialog opens in: the user's documents folder when it exists, else the home
    // folder (never the working folder the program was started in).
    static QString startFolder();

    // Writes `text` as UTF-8 to `path`, atomically: through a temporary file beside it that then
    // replaces whatever was there. False on any failure, which leaves no partial file.
    static bool write(const QString& path, const QString& text);
};

} // namespace sonvela
