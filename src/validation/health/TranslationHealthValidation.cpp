/*
 * Compiles the self-test once for the real health monitor type.
 */
#include "validation/health/TranslationHealthValidation.h"

namespace sonvela {

template class BasicTranslationHealthValidation<TranslationHealthMonitor>;

} // namespace sonvela
