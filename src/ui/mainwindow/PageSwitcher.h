#pragma once

#include <QWidget>

namespace sonvela {

class ChromelessButton;

// The two-way page switch "翻译" / "设置": a rounded track, a knob over the current half and two page
// buttons. The knob's place is a position from 0 (translate page) to 1 (settings page), which the
// owner animates.
class PageSwitcher : public QWidget {
    Q_OBJECT
public:
    explicit PageSwitcher(QWidget* parent = nullptr);

    // Which page is current: the buttons' fonts, colours and selected state.
    void setSettingsShown(bool shown);
    void setKnobPosition(double position);
    double knobPosition() const { return m_knobPosition; }
    // The knob's rectangle at the current position.
    QRectF knobRect() const;

    ChromelessButton* translateButton() const { return m_translate; }
    ChromelessButton* settingsButton() const { return m_settings; }

signals:
    // A page button was pressed: false for "翻译", true for "设置".
    void pageRequested(bool settings);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ChromelessButton* m_translate;
    ChromelessButton* m_settings;
    double m_knobPosition = 0;
};

} // namespace sonvela
