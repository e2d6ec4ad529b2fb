#pragma once

#include <QAbstractButton>

namespace sonvela {

// An on/off switch of the settings pages: a 34 x 20 px capsule filled with the primary colour while on
// (the window's tint) and with a faint track inside a control edge while off, its round knob at the
// trailing end while on.
// Drawn at 0.45 opacity while disabled. Its state is the checked state; a click flips it and emits
// clicked(bool) with the new state.
class SettingsSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit SettingsSwitch(const QString& accessibleName, QWidget* parent = nullptr);

    QSize sizeHint() const override { return { 34, 20 }; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace sonvela
