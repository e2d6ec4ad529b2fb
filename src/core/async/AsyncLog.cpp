/*
 * Defines the asyncLog category object that the header declares.
 */
#include "core/async/AsyncLog.h"

namespace sonvela {

Q_LOGGING_CATEGORY(asyncLog, "sonvela.async")

} // namespace sonvela
