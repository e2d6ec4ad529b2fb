/*
 * Defines the "sonvela.net" logging category that the header declares.
 */
#include "core/net/NetLog.h"

namespace sonvela {

Q_LOGGING_CATEGORY(netLog, "sonvela.net")

} // namespace sonvela
