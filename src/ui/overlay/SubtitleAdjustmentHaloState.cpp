/*
 * Stores the halo state and emits changed only when a value really differs, so listeners are not
 * woken by repeated equal values.
 */
#include "ui/overlay/SubtitleAdjustmentHaloState.h"

namespace sonvela {

void SubtitleAdjustmentHaloState::setDragging(bool dragging)
{
    if (dragging == m_dragging)
        return;
    m_dragging = dragging;
    emit changed();
}

void SubtitleAdjustmentHaloState::setReducedMotionOverride(std::optional<bool> reduced)
{
    if (reduced == m_reducedMotionOverride)
        return;
    m_reducedMotionOverride = reduced;
    emit changed();
}

} // namespace sonvela
