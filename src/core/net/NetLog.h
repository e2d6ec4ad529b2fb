#pragma once

#include <QLoggingCategory>

namespace sonvela {

// Lines for the developer about the process's connections ("sonvela.net").
Q_DECLARE_LOGGING_CATEGORY(netLog)

} // namespace sonvela
