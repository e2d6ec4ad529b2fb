#pragma once

#include "core/health/TranslationActivityState.h"
#include "ui/statusmotion/SubtitleRingAnimator.h"

#include <QTimer>
#include <QWidget>

namespace sonvela {

// The 24 × 24 point status ring beside the first subtitle row: the crystal face of its own ring
// animator's sample for the activity state, with the state's tooltip and accessible label. It never
// takes the mouse (the status click panel lies over it).
//
// It redraws from a 1/30 s timer only while the motion is unsettled or the arc orbits; a settled ring,
// and any ring under reduced motion, schedules nothing and is redrawn only when its state changes.
class SubtitleStatusHalo : public QWidget {
    Q_OBJECT
public:
    explicit SubtitleStatusHalo(QWidget* parent = nullptr, SubtitleRingAnimator::Clock clock = {});

    void setState(TranslationActivityState state);
    TranslationActivityState state() const { return m_state; }
    void setReduceMotion(bool reduced);
    // True while the frame timer runs.
    bool isAnimating() const { return m_frameTimer.isActive(); }
    const SubtitleRingAnimator& animator() const { return m_animator; }

    // The accessible label ("Quillory：" and the state's text) and the tooltip of a state.
    static QString accessibleLabel(TranslationActivityState state);
    static QString toolTipText(TranslationActivityState state);

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void applyTexts();

    TranslationActivityState m_state = TranslationActivityState::idle;
    bool m_reduceMotion = false;
    SubtitleRingAnimator m_animator;
    QTimer m_frameTimer;
};

} // namespace sonvela
