#pragma once

#include <QLoggingCategory>

namespace sonvela {

// Failures of the async toolkit itself ("sonvela.async"): work that ended with an exception nobody could
// catch.
Q_DECLARE_LOGGING_CATEGORY(asyncLog)

} // namespace sonvela
