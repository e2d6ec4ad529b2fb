#pragma once

#include <QLoggingCategory>

namespace sonvela {

// The capture's diagnostic output ("sonvela.capture"): lines for the developer, on standard error through
// Qt's message handler, never to the system log.
Q_DECLARE_LOGGING_CATEGORY(audioCaptureLog)

} // namespace sonvela
