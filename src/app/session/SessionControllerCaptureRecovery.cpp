// Keeping the capture of a running session alive: the packet-gap check, the restart with its attempts,
// and sleep and wake.

#include "app/session/SessionController.h"

#include "app/model/AppModel.h"

namespace sonvela {

void SessionController::checkCaptureHealth(const QDateTime&)
{
}

void SessionController::recoverCapture(const QString&)
{
}

void SessionController::observeCaptureLifecycle()
{
}

} // namespace sonvela
