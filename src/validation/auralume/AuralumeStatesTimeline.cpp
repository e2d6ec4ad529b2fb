/*
 * Maps elapsed seconds to a light-effect mode through half-open one-second bands, then pushes that
 * mode and its optional receipt sequence into the model's fixture.
 */
#include "validation/auralume/AuralumeStatesTimeline.h"

#include "app/model/AppModel.h"

#include <cmath>

namespace sonvela {

AuralumeStatesTimeline::Step AuralumeStatesTimeline::at(double t)
{
    if (t < 1)
        return { AuralumeMode::idle, std::nullopt };
    if (t < 2)
        return { AuralumeMode::connecting, std::nullopt };
    // For example, t = 2.345 gives 700 + 234 = 934, and t just under 5 gives 1199, so frames 0.067
    // s apart get increasing numbers.
    if (t < 5)
        return { AuralumeMode::waiting, qint64(700 + std::trunc(100 * t)) };
    if (t < 6)
        return { AuralumeMode::mute, std::nullopt };
    if (t < 7)
        return { AuralumeMode::recovering, std::nullopt };
    if (t < 8)
        return { AuralumeMode::error, std::nullopt };
    // From t = 8 on, and for any later time, the result is idle again; a negative t falls in the
    // first band.
    return { AuralumeMode::idle, std::nullopt };
}

void AuralumeStatesTimeline::apply(AppModel& model, double elapsed)
{
    const Step step = at(elapsed);
    model.setAuralumeFixture(step.mode, step.sequence);
}

} // namespace sonvela
