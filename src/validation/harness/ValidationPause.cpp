/*
 * Sleeps on the chosen clock with a token that is never cancelled, still turning a cancelled
 * outcome into the mode's cancellation error.
 */
#include "validation/harness/ValidationPause.h"

#include "validation/harness/ValidationFailure.h"

namespace sonvela {

QCoro::Task<void> validationPause(double seconds, WaitClock clock)
{
    const CancellationToken never;
    const WaitOutcome outcome = co_await sleepFor(seconds, never, clock);
    if (outcome == WaitOutcome::cancelled)
        throw ValidationFailure::cancellation();
}

} // namespace sonvela
