#pragma once

#include "core/async/AsyncWait.h"

#include <QCoroTask>

class QNetworkReply;

namespace sonvela {

// Waits for a network reply to finish; cancellation or the time-out aborts the reply.
QCoro::Task<WaitOutcome> awaitReply(QNetworkReply* reply, CancellationToken token, double timeoutSeconds);

} // namespace sonvela
