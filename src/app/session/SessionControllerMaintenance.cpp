// The maintenance tick of a running session and the silence pause with its drain.

#include "app/session/SessionController.h"

#include "app/model/AppModel.h"

namespace sonvela {

void SessionController::startMaintenance()
{
}

void SessionController::pauseForSilenceIfNeeded(const QDateTime&)
{
}

void SessionController::finishSilencePause(const std::shared_ptr<RealtimeTranslationProvider>&, bool)
{
}

} // namespace sonvela
