#pragma once

#include <QCheckBox>

namespace sonvela {

// A check box as the style draws it, its box outlined in the control edge colour: the style's own edge,
// a shade of the window colour, all but vanishes round an unchecked box (in the dark appearance the box
// and the window differ by 1.1:1). The edge is drawn at 0.45 opacity while disabled.
class EdgedCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit EdgedCheckBox(const QString& text, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Where the style puts the box in the check box.
    QRect boxRect() const;
};

} // namespace sonvela
