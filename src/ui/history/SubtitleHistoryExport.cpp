#include "ui/history/SubtitleHistoryExport.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextBoundaryFinder>

namespace sonvela {

QString SubtitleHistoryExport::defaultFileName(const QString& title)
{
    static const QString suffix = QStringLiteral(".txt");
    QString base = title;
    for (QChar& character : base) {
        const char16_t code = character.unicode();
        if (code == u'/' || code == u'\\' || code == u':' || code == u'\n' || code == u'\r' || code == 0)
            character = u'-';
    }
    // A leading dot would hide the file.
    qsizetype dots = 0;
    while (dots < base.size() && base.at(dots) == u'.')
        ++dots;
    base.remove(0, dots);
    const qsizetype room = maximumNameBytes - suffix.toUtf8().size();
    if (base.toUtf8().size() > room) {
        // Keep whole characters as the user sees them.
        QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, base);
        qsizetype kept = 0;
        qsizetype bytes = 0;
        for (qsizetype next = boundaries.toNextBoundary(); next > 0; next = boundaries.toNextBoundary()) {
            bytes += base.mid(kept, next - kept).toUtf8().size();
            if (bytes > room)
                break;
            kept = next;
        }
        base.truncate(kept);
    }
    // After the cut: a first character longer than the room leaves nothing.
    if (base.isEmpty())
        base = fallbackBaseName;
    return base + suffix;
}

QString SubtitleHistoryExport::startFolder()
{
    // The documents location is named whether or not the folder is there; a dialog asked to open a
    // missing folder opens the working folder instead.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return documents;
    return QDir::homePath();
}

bool SubtitleHistoryExport::write(const QString& path, const QString& text)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace sonvela
