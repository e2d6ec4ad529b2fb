#pragma once

#include "validation/harness/ValidationFailure.h"

#include <QByteArray>
#include <QString>

namespace sonvela {

// The file-system steps of the history validation. Failures are the system's: a ValidationFailure of the
// domain "NSPOSIXErrorDomain" with the error number as code and its text and the path as description.
namespace HistoryValidationFiles {

ValidationFailure systemFailure(int errorNumber, const QString& path);

// Writes a new file at the path: anything already there (a file, a hard or a symbolic link) is refused,
// never written through.
void writePlain(const QString& path, const QByteArray& bytes);
// The permission bits of a path, without following a final symbolic link.
int permissions(const QString& path);
// Removes a file.
void remove(const QString& path);

} // namespace HistoryValidationFiles

} // namespace sonvela
