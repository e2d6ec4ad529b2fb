#pragma once

#include <QAbstractButton>

namespace sonvela {

// A button in the main window's secondary style: 12 px title with 9 px margins, at least 27 px tall, a
// rounded rectangle of radius 7 filled with the control background (the quaternary label colour while
// pressed) with a faint border; drawn at 0.45 opacity while disabled.
class SecondaryButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit SecondaryButton(const QString& title = {}, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace sonvela
