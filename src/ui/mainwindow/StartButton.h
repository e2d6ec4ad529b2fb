#pragma once

#include <QAbstractButton>

namespace sonvela {

// The translate page's 44 x 44 start button: a play or stop symbol in the control background colour on
// a rounded square of the primary colour at 0.88 opacity.
class StartButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit StartButton(QWidget* parent = nullptr);

    // Shows "stop.fill" while a translation runs, else "play.fill", with the matching accessible name.
    void setRunning(bool running);
    // The symbol shown: "play.fill" or "stop.fill".
    QString symbol() const;

    QSize sizeHint() const override { return { 44, 44 }; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_running = false;
};

} // namespace sonvela
