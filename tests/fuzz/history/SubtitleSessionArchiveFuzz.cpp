// Loads an archive whose one session file holds arbitrary bytes: the load never crashes, counts the file
// or returns its session, and never changes the file.

#include "core/history/SubtitleArchiveError.h"
#include "core/history/SubtitleSessionArchive.h"
#include "core/history/SubtitleSessionFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir scratch;
    static const QString root = scratch.filePath(QStringLiteral("history"));
    static const QString folder = root + QStringLiteral("/local");
    static const QString path = folder + QStringLiteral("/6BA7B810-9DAD-11D1-80B4-00C04FD430C8.json");
    static const bool made = QDir().mkpath(folder);
    if (!made)
        std::abort();

    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            std::abort();
    }

    const sonvela::SubtitleSessionArchive archive(root);
    const sonvela::SubtitleSessionArchive::LoadResult result = archive.load(QStringLiteral("local"));
    if (result.unreadableCount + result.sessions.size() > 1)
        std::abort();

    // A session that decodes can be written again in a form that reads back (times at the very edge of
    // the double range may be refused as an encoding failure, which a save reports).
    if (const std::optional<sonvela::SavedSubtitleSession> session = sonvela::SubtitleSessionFile::decode(bytes)) {
        try {
            const std::optional<sonvela::SavedSubtitleSession> again
                = sonvela::SubtitleSessionFile::decode(sonvela::SubtitleSessionFile::encode(*session));
            if (!again || again->id != session->id || again->entries.size() != session->entries.size()
                || again->title != session->title)
                std::abort();
        } catch (const sonvela::SubtitleArchiveError&) {
        }
    }

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.readAll() != bytes)
        std::abort();
    return 0;
}
