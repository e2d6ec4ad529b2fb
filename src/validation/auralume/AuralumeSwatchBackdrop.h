#pragma once

#include <QWidget>

namespace sonvela {

// The small backgrounds the light-effect sub-runs put behind each capsule: kind 0 white, 1 near black
// (0.035, 0.055, 0.075), 2 blue-grey (0.48, 0.61, 0.64) with a sand band (0.77, 0.70, 0.58) 23 pt wide at
// x = 46 pt and thirteen white diagonals (alpha 0.25, 0.6 pt) from (−60 + 19k, 0) to (+70, `lineRise`),
// in coordinates whose origin is the bottom-left corner; any other kind is the plain blue-grey. The three
// colours are calibrated RGB (`CalibratedColour`), so they reach the screen as their sRGB equivalents.
class AuralumeSwatchBackdrop : public QWidget {
    Q_OBJECT
public:
    AuralumeSwatchBackdrop(int kind, double lineRise, QWidget* parent);

    int kind() const { return m_kind; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_kind;
    double m_lineRise;
};

} // namespace sonvela
