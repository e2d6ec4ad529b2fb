#pragma once

#include <QByteArray>
#include <QString>

namespace sonvela {

// Opens a file of the user's own without trusting its path: walks from "/" one component at a time,
// never following a symbolic link, and checks every folder and the file itself. Plain POSIX calls.
class SecureFileOpener {
public:
    enum class Outcome {
        opened,
        symbolicLink, // a component of the path is a symbolic link
        missing, // a component does not exist
        unsafe, // wrong owner, writable by group or others, or not a regular file
    };

    // An open descriptor (closed by the destructor) or the reason there is none.
    class Result {
    public:
        Result(Outcome outcome, int fd, QString detail);
        Result(Result&& other) noexcept;
        Result& operator=(Result&&) = delete;
        Result(const Result&) = delete;
        ~Result();

        Outcome outcome() const { return m_outcome; }
        int fd() const { return m_fd; }
        // Which component failed, for diagnostics.
        const QString& detail() const { return m_detail; }

    private:
        Outcome m_outcome;
        int m_fd;
        QString m_detail;
    };

    enum class Access {
        // Folders and file owned by the user or root, not writable by group or others (a root-owned
        // folder with the sticky bit, such as /tmp, may be); the file is opened for reading.
        trusted,
        // As trusted, and the file owned by the user with no access at all for group or others.
        ownerOnly,
    };

    // `path` must be absolute; "." and ".." components are refused as unsafe.
    static Result open(const QString& path, Access access);

    // The whole content of an open regular file, read from its start.
    static bool readAll(int fd, QByteArray& content, qint64 limit = 64 * 1024 * 1024);
};

} // namespace sonvela
