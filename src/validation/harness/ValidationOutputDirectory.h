#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

namespace sonvela {

// The directory named on a mode's command line, and the only place the mode writes. The directory itself
// may be reached through a symbolic link; below it nothing is: every name is walked one component at a
// time from the opened directory without following a link, and files are created relative to the opened
// folder. A name that is absolute or climbs out with ".." is refused. Nothing here ever blocks on a FIFO
// or a device: anything but a regular file (or, for folders, a directory) at a name is refused.
class ValidationOutputDirectory {
public:
    // Creates the directory with any missing parents (an existing folder is accepted). A relative path
    // is taken relative to the current directory. Fails with the system's error text.
    static ValidationOutputDirectory create(const QString& path);

    const QString& path() const { return m_path; }

    // The absolute path of a file or folder inside the directory, for a writer that takes a path: every
    // folder on the way must be a real folder, and the name itself absent, a regular file or a folder.
    QString filePath(const QString& name) const;
    // A folder inside the directory, created (with its missing parents) when absent; a link or anything
    // else at one of its names is refused.
    ValidationOutputDirectory subdirectory(const QString& name) const;

    // Writes the bytes to a new file beside the named one and then renames it over the name, so a reader
    // sees the old content or the new one and an earlier file at the name is never written in place (a
    // hard link there keeps its content; the name then holds the new file). A link or a special file at
    // the name is refused, and the rename never follows one. Fails with the system's error text.
    void writeFile(const QString& name, const QByteArray& bytes) const;
    // As writeFile, and the new file is on disk (fsync) before it takes the name.
    void replaceFile(const QString& name, const QByteArray& bytes) const;
    // Makes a symbolic link to `target` at the name; an entry already there is an error.
    void createSymbolicLink(const QString& target, const QString& name) const;
    // Removes the file or link at the name (never what a link points to); nothing there is no error, a
    // folder is refused.
    void removeFile(const QString& name) const;
    // The content of a regular file in the directory, refused when it is larger than `limit` bytes.
    QByteArray readFile(const QString& name, qint64 limit) const;
    // The names in the directory (or in a folder inside it), sorted, without "." and "..".
    QStringList entryNames(const QString& folder = QString()) const;

private:
    ValidationOutputDirectory(QString path, int descriptor);

    // The opened folder holding `name`'s last component (walked without following a link), and that
    // component. The descriptor is the caller's to close.
    int openParent(const QString& name, QByteArray& leaf) const;
    void writeNewFile(const QString& name, const QByteArray& bytes, bool durable) const;

    QString m_path;
    std::shared_ptr<const int> m_descriptor;
};

} // namespace sonvela
