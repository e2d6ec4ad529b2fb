/*
 * Constructor and destructor only, with nothing to do beyond QObject's own setup.
 */
#include "core/capture/SystemSleepSignals.h"

namespace sonvela {

SystemSleepSignals::SystemSleepSignals(QObject* parent)
    : QObject(parent)
{
}

SystemSleepSignals::~SystemSleepSignals() = default;

} // namespace sonvela
