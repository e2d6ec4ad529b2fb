#pragma once

#include <QByteArray>

namespace sonvela {

// The file calls shared by the diagnostics writers.
namespace DiagnosticFile {

// Creates the folder and its missing parents, new ones with the given mode (less the umask). An existing
// folder, or a symbolic link to one, is no error. Answers 0 or the error number (ENOTDIR when something
// other than a folder stands in the way).
int makeFolders(const QByteArray& path, unsigned mode);

// Opens name (relative to directoryFD, or AT_FDCWD) for appending: created with mode 0600 when missing,
// a symbolic link as the last component refused, closed on exec. Answers the descriptor or -1 (errno set).
int openForAppending(int directoryFD, const char* name);

// Appends every byte, repeating a call interrupted by a signal; stops at a call that writes nothing or
// fails. Answers 0 when all bytes were written, else the error number (EIO when a call wrote nothing).
// After a failure the file is cut back to its size before the call, so no torn line is left for the
// next row to run into.
int appendAll(int fd, const QByteArray& bytes);

// Closes the descriptor, ignoring a close error.
void closeQuietly(int fd);

} // namespace DiagnosticFile

} // namespace sonvela
