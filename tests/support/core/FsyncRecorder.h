#pragma once

// Records what the program syncs to disk: the paths of the files and folders given to fsync, in order.
// Include it from exactly one file of a test program: it replaces the C library's fsync for the whole
// program (the real call still happens).

#include <QFile>
#include <QStringList>

#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

namespace sonvela::test {

struct FsyncRecord {
    std::mutex mutex;
    QStringList paths;
};

inline FsyncRecord& fsyncRecord()
{
    static FsyncRecord record;
    return record;
}

inline QStringList syncedPaths()
{
    std::lock_guard lock(fsyncRecord().mutex);
    return fsyncRecord().paths;
}

} // namespace sonvela::test

extern "C" int fsync(int descriptor)
{
    const QString path = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(descriptor));
    {
        std::lock_guard lock(sonvela::test::fsyncRecord().mutex);
        sonvela::test::fsyncRecord().paths.append(path);
    }
    return static_cast<int>(::syscall(SYS_fsync, descriptor));
}
