#pragma once

#include <QWidget>

namespace sonvela {

// The desktop scenes the light effect is judged over, filling the backdrop window behind the subtitle
// panel: kind 0 plain white; 1 a dark diagonal gradient from the top-left (0.03, 0.05, 0.07) to the
// bottom-right corner (0.06, 0.08, 0.10); 2 and any other kind a light gradient from the left edge's
// middle to the right edge's through (0.44, 0.60, 0.65), (0.68, 0.66, 0.57) and (0.25, 0.40, 0.45), under
// white diagonals (opacity 0.3, 1 pt) from (x, 0) to (x + 100, height) for x = −80, −40, … while
// x < trunc(width) + 100.
class AuralumeBackdropScene : public QWidget {
    Q_OBJECT
public:
    explicit AuralumeBackdropScene(int kind, QWidget* parent = nullptr);

    int kind() const { return m_kind; }
    // The x of every diagonal's top end for a scene this wide.
    static std::vector<int> lineStarts(double width);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_kind;
};

} // namespace sonvela
