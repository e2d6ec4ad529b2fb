#pragma once

#include <QPointer>
#include <QWidget>

class QComboBox;
class QLabel;
class QSlider;

namespace sonvela {

class AppModel;
class SecondaryButton;
class SegmentedPicker;
class SettingsSwitch;

// The subtitle settings: font size, rows, background transparency, the panel's place, double-click
// adjustment, the light effect and its size, and the display recommended for the screen, then one
// footer line. Every control is bound to the model, which persists the change and updates the panel.
class SubtitleSettingsPage : public QWidget {
    Q_OBJECT
public:
    static inline const QString adjustingFooter = QStringLiteral("拖动或缩放字幕区域；点击完成恢复穿透。");
    static inline const QString idleFooter = QStringLiteral("右键状态标识可开始或停止翻译；双击进入调整。");
    static inline const QString recommendationTooltip
        = QStringLiteral("开启 Auralume，并按当前字幕屏幕重设字号、字幕框宽度、光效大小、行数和背景透明度");
    static constexpr int smallestFontSize = 14;
    static constexpr int largestFontSize = 30;

    explicit SubtitleSettingsPage(AppModel* model, QWidget* parent = nullptr);

    // "28%": the transparency made a whole number by truncation.
    static QString transparencyText(double transparency);

    // Re-reads everything the page shows.
    void refresh();

    QComboBox* fontSizePicker() const { return m_fontSize; }
    SegmentedPicker* rowsPicker() const { return m_rows; }
    QSlider* transparencySlider() const { return m_transparency; }
    QLabel* transparencyLabel() const { return m_transparencyLabel; }
    SecondaryButton* resetButton() const { return m_reset; }
    SecondaryButton* adjustButton() const { return m_adjust; }
    SettingsSwitch* doubleClickSwitch() const { return m_doubleClick; }
    SettingsSwitch* lightSwitch() const { return m_light; }
    SegmentedPicker* lightSizePicker() const { return m_lightSize; }
    SecondaryButton* recommendationButton() const { return m_recommend; }
    QLabel* footer() const { return m_footer; }

private:
    QPointer<AppModel> m_model;
    QComboBox* m_fontSize;
    SegmentedPicker* m_rows;
    QSlider* m_transparency;
    QLabel* m_transparencyLabel;
    SecondaryButton* m_reset;
    SecondaryButton* m_adjust;
    SettingsSwitch* m_doubleClick;
    SettingsSwitch* m_light;
    SegmentedPicker* m_lightSize;
    SecondaryButton* m_recommend;
    QLabel* m_footer;
};

} // namespace sonvela
