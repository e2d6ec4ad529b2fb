#pragma once

#include <QObject>

#include <optional>

namespace sonvela {

// What the subtitle panel tells its adjustment halo: whether a move or resize gesture is under way, and
// an override of the desktop's reduce-motion setting for the edge light (set only by validation modes).
// Every change is announced by `changed`.
class SubtitleAdjustmentHaloState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool dragging() const { return m_dragging; }
    void setDragging(bool dragging);
    std::optional<bool> reducedMotionOverride() const { return m_reducedMotionOverride; }
    void setReducedMotionOverride(std::optional<bool> reduced);

signals:
    void changed();

private:
    bool m_dragging = false;
    std::optional<bool> m_reducedMotionOverride;
};

} // namespace sonvela
