#pragma once

#include <QByteArray>
#include <QString>

namespace sonvela {

// The directory named on a mode's command line, and the only place the mode writes. Files are named
// relative to it; a name that is absolute or climbs out with ".." is refused, and a symbolic link at a
// file's place is not followed.
class ValidationOutputDirectory {
public:
    // Creates the directory with any missing parents (an existing folder is accepted). A relative path
    // is taken relative to the current directory. Fails with the system's error text.
    static ValidationOutputDirectory create(const QString& path);

    const QString& path() const { return m_path; }

    // The absolute path of a file or folder inside the directory.
    QString filePath(const QString& name) const;
    // A folder inside the directory, created like the directory itself.
    ValidationOutputDirectory subdirectory(const QString& name) const;

    // Writes the bytes to the named file with a plain write that replaces an earlier file. Fails with the
    // system's error text.
    void writeFile(const QString& name, const QByteArray& bytes) const;

private:
    explicit ValidationOutputDirectory(QString path);

    QString m_path;
};

} // namespace sonvela
