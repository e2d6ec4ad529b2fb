#pragma once

#include <QString>

namespace sonvela {

// Whether a value may go into an HTTP header: no control characters (a CR or LF would split the
// request, a NUL would cut it).
bool isHeaderSafe(const QString& value);

} // namespace sonvela
