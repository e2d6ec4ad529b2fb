#pragma once

#include <QByteArray>
#include <QString>

namespace sonvela {

// Reading what a mode is given or finds, never trusting it: only a regular file is read, opening never
// waits on a FIFO or device (O_NONBLOCK), and nothing beyond a limit is read.
namespace ValidationInputFile {

// The whole content of the regular file open at `fd`, read from its start. 0 in `error` on success, else
// the error number: EINVAL for anything but a regular file, EFBIG for more than `limit` bytes.
QByteArray readOpened(int fd, qint64 limit, int& error);

// The whole content of the regular file at `path` (a link to one is followed). Fails with the system's
// error (ValidationFailure::systemError) as readOpened describes.
QByteArray read(const QString& path, qint64 limit);

} // namespace ValidationInputFile

} // namespace sonvela
