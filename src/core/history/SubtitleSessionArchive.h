#pragma once

#include "core/history/SavedSubtitleSession.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <cstdint>

namespace sonvela {

// The saved sessions on disk: root / owner key / UPPER-UUID.json. Folders are 0700 and files 0600,
// symbolic links are refused instead of followed, a session file is always replaced whole and atomically,
// and a file that cannot be read is counted and left exactly as it is. Synchronous; holds no state besides
// its root, and calls for one owner must not overlap (the history library makes them all from its one
// worker). Every operation throws SubtitleArchiveError.
class SubtitleSessionArchive {
public:
    struct LoadResult {
        // The readable sessions that have lines, newest startedAt first.
        QList<SavedSubtitleSession> sessions;
        // Session files passed over as unreadable.
        int64_t unreadableCount = 0;
    };

    // Over the given folder, which need not exist yet. Creates nothing.
    explicit SubtitleSessionArchive(const QString& directory);

    // $XDG_DATA_HOME/Sonvela/SubtitleHistory (by default ~/.local/share/Sonvela/SubtitleHistory).
    static QString defaultDirectory();

    const QString& root() const { return m_root; }

    // Writes the session's file, making the folders as needed, and narrows the root and owner folders
    // to 0700 again at every save.
    void save(const SavedSubtitleSession& session, const QString& owner) const;
    // Reads the owner's sessions; creates nothing. Sessions still marked recording come back interrupted,
    // ended at their updatedAt (the file is not changed).
    LoadResult load(const QString& owner) const;
    // Removes the session's file; a missing file is no error.
    void deleteSession(const QUuid& id, const QString& owner) const;

private:
    QString ownerDirectory(const QString& owner) const;

    QString m_root;
};

} // namespace sonvela
