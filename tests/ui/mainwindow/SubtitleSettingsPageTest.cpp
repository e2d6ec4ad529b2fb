/*
 * Tests the subtitle settings page inside a real main window. Each control is driven through
 * mouse, key or Qt signals, and the checks read both the model's properties and the stored
 * preferences. showSubtitlePage puts the model into settings on the subtitle category before the
 * window is created. The last test also checks by screenshot that every row is drawn whole inside
 * the 410-wide window.
 */
#include "app/model/AppPreferences.h"
#include "ui/mainwindow/ContentView.h"
#include "ui/mainwindow/SecondaryButton.h"
#include "ui/mainwindow/SegmentedPicker.h"
#include "ui/mainwindow/SettingsPage.h"
#include "ui/mainwindow/SettingsSwitch.h"
#include "ui/mainwindow/SubtitleSettingsPage.h"

#include "MainWindowFixture.h"
#include "SettingsPageProbes.h"

#include <QComboBox>
#include <QLabel>
#include <QSlider>
#include <QTest>

namespace sonvela {
namespace {

using namespace test;

class SubtitleSettingsPageTest : public MainWindowFixture {
protected:
    // The model is set before showWindow, so the window opens straight on this page. The light
    // appearance matters because inkPixels counts pixels darker than grey 235 against light
    // surfaces.
    void showSubtitlePage()
    {
        // A started model: user changes switch the automatic recommendations off.
        model->finishInitializingDisplayPreferences();
        model->setAppearance(AppAppearance::light);
        model->setShowingSettings(true);
        model->setSettingsCategory(AppSettingsCategory::subtitles);
        showWindow(true);
    }
    SubtitleSettingsPage& page() const { return *window->content()->settingsPage()->subtitleSettings(); }
    // An absent key gives nullopt, so a comparison with a wrapped value also fails when nothing
    // was written.
    std::optional<QJsonValue> stored(const QString& key) const { return model->preferences().value(key); }

    static void clickSegment(SegmentedPicker* picker, int index)
    {
        // Clicking at the centre of the picker's own segment rectangle sends the choice through
        // the widget's hit testing.
        QTest::mouseClick(picker, Qt::LeftButton, {}, picker->segmentRect(index).center());
    }
};

TEST_F(SubtitleSettingsPageTest, EachControlWritesItsModelPropertyAndPreference)
{
    showSubtitlePage();
    QComboBox* fontSize = page().fontSizePicker();
    // The 17 items run from 14 to 30 in steps of 1, so index 10 is 24.
    ASSERT_EQ(fontSize->count(), 17);
    EXPECT_EQ(fontSize->itemText(0), QStringLiteral("14 号"));
    EXPECT_EQ(fontSize->itemText(16), QStringLiteral("30 号"));
    EXPECT_EQ(fontSize->width(), 90);
    EXPECT_EQ(page().rowsPicker()->itemText(0), QStringLiteral("2 行"));
    EXPECT_EQ(page().rowsPicker()->itemText(2), QStringLiteral("4 行"));
    EXPECT_EQ(page().lightSizePicker()->itemText(1), QStringLiteral("125%"));
    EXPECT_EQ(page().rowsPicker()->width(), 154);
    EXPECT_EQ(page().lightSizePicker()->width(), 154);
    EXPECT_EQ(page().transparencySlider()->width(), 113);
    EXPECT_EQ(page().transparencyLabel()->width(), 32);
    // Known starting flags: the font and light flags start true so the cases can see them turned
    // false, and the width flag starts false so the reset case can see it written true.
    model->preferences().setBool(AppPreferences::fontAutomatic, true);
    model->preferences().setBool(AppPreferences::lightAutomatic, true);
    model->preferences().setBool(AppPreferences::widthAutomatic, false);

    struct Case {
        const char* control;
        std::function<void()> act;
        std::function<bool()> modelHolds;
        std::vector<std::pair<QString, QJsonValue>> written;
    };
    // The rows run in order on shared state. The one-step-up row goes from the 37 of the row
    // before to 38, and the light switch goes on and then off. The rows picker's index 2 is 4
    // rows, and the light-size index 2 is 150%. QComboBox::setCurrentIndex does not emit
    // activated, so the font row emits it itself, as a user choice would.
    const std::vector<Case> cases = {
        { "字号 24 号", [&] { fontSize->setCurrentIndex(10); emit fontSize->activated(10); },
            [&] { return model->subtitleFontSize() == 24.0; },
            { { AppPreferences::subtitleFontSize, 24.0 }, { AppPreferences::fontAutomatic, false } } },
        { "同屏行数 4 行", [&] { clickSegment(page().rowsPicker(), 2); },
            [&] { return model->subtitleMaxRows() == 4; }, { { AppPreferences::subtitleMaxRows, 4 } } },
        { "背景透明度 37", [&] { page().transparencySlider()->setValue(37); },
            [&] { return model->subtitleBackgroundTransparency() == 37.0; },
            { { AppPreferences::subtitleBackgroundTransparency, 37.0 } } },
        { "背景透明度 one step up", [&] { QTest::keyClick(page().transparencySlider(), Qt::Key_Right); },
            [&] { return model->subtitleBackgroundTransparency() == 38.0; },
            { { AppPreferences::subtitleBackgroundTransparency, 38.0 } } },
        { "双击圆环进入调整 off", [&] { QTest::mouseClick(page().doubleClickSwitch(), Qt::LeftButton); },
            [&] { return !model->doubleClickSubtitleAdjustment(); },
            { { AppPreferences::doubleClickSubtitleAdjustment, false } } },
        { "Auralume 光效 on", [&] { QTest::mouseClick(page().lightSwitch(), Qt::LeftButton); },
            [&] { return model->auralumeEnabled(); }, { { AppPreferences::auralumeEnabled, true } } },
        { "Auralume 光效 off", [&] { QTest::mouseClick(page().lightSwitch(), Qt::LeftButton); },
            [&] { return !model->auralumeEnabled(); }, { { AppPreferences::auralumeEnabled, false } } },
        { "光效大小 150%", [&] { clickSegment(page().lightSizePicker(), 2); },
            [&] { return model->auralumeSize() == AuralumeSize::percent150; },
            { { AppPreferences::auralumeSize, 150 }, { AppPreferences::lightAutomatic, false } } },
        { "复位", [&] { QTest::mouseClick(page().resetButton(), Qt::LeftButton); }, [] { return true; },
            { { AppPreferences::widthAutomatic, true } } },
        { "恢复推荐", [&] { QTest::mouseClick(page().recommendationButton(), Qt::LeftButton); },
            [&] {
                // The recommended values the button is expected to apply: the light on, 3 rows and
                // 45 transparency.
                return model->auralumeEnabled() && model->subtitleMaxRows() == 3
                    && model->subtitleBackgroundTransparency() == 45.0;
            },
            { { AppPreferences::fontAutomatic, true }, { AppPreferences::lightAutomatic, true },
                { AppPreferences::widthAutomatic, true }, { AppPreferences::auralumeEnabled, true },
                { AppPreferences::subtitleMaxRows, 3 }, { AppPreferences::subtitleBackgroundTransparency, 45.0 } } },
    };
    // Each row checks the model first, then every preference key it lists.
    for (const Case& row : cases) {
        SCOPED_TRACE(row.control);
        row.act();
        EXPECT_TRUE(row.modelHolds());
        for (const auto& [key, value] : row.written)
            EXPECT_EQ(stored(key), std::optional<QJsonValue>(value)) << key.toStdString();
    }
    // The light-size picker stays usable (and keeps its choice) with the light effect off.
    model->setAuralumeEnabled(false);
    // Index 1 of the light-size picker is 125%. The rows picker's index 1 is the 3 rows and the
    // slider's 45 left by the recommendation row.
    model->setAuralumeSize(AuralumeSize::percent125);
    EXPECT_TRUE(page().lightSizePicker()->isEnabled());
    EXPECT_EQ(page().lightSizePicker()->currentIndex(), 1);
    EXPECT_EQ(page().rowsPicker()->currentIndex(), 1);
    EXPECT_EQ(page().transparencySlider()->value(), 45);
    EXPECT_EQ(page().recommendationButton()->toolTip(),
        QStringLiteral("开启 Auralume，并按当前字幕屏幕重设字号、字幕框宽度、光效大小、行数和背景透明度"));
}

// 20.5 falls between the 20 and 21 items, so no item is current. The transparency label drops the
// fraction instead of rounding: 28.9 shows 28% and 99.99 shows 99%, and NaN shows 0%.
TEST_F(SubtitleSettingsPageTest, FontItemsMatchExactSizesAndTheLabelTruncatesThePercentage)
{
    showSubtitlePage();
    model->setSubtitleFontSize(24);
    EXPECT_EQ(page().fontSizePicker()->currentText(), QStringLiteral("24 号"));
    model->setSubtitleFontSize(20.5);
    EXPECT_EQ(page().fontSizePicker()->currentIndex(), -1) << "no item for a size between two";
    for (const auto& [value, text] : { std::pair { 28.9, "28%" }, std::pair { 0.0, "0%" }, std::pair { 100.0, "100%" },
             std::pair { 99.99, "99%" } }) {
        model->setSubtitleBackgroundTransparency(value);
        EXPECT_EQ(page().transparencyLabel()->text(), QString::fromUtf8(text)) << value;
    }
    EXPECT_EQ(SubtitleSettingsPage::transparencyText(std::nan("")), QStringLiteral("0%"));
}

// The button flips the model's adjusting flag, and both the button and the footer follow the
// model. Setting the flag directly on the model at the end shows that the footer does not depend
// on this button.
TEST_F(SubtitleSettingsPageTest, AdjustButtonAndFooterFollowAdjustmentMode)
{
    showSubtitlePage();
    const QString idle = QStringLiteral("右键状态标识可开始或停止翻译；双击进入调整。");
    const QString adjusting = QStringLiteral("拖动或缩放字幕区域；点击完成恢复穿透。");
    EXPECT_EQ(page().adjustButton()->text(), QStringLiteral("调整"));
    EXPECT_EQ(page().footer()->text(), idle);
    QTest::mouseClick(page().adjustButton(), Qt::LeftButton);
    EXPECT_TRUE(model->isAdjustingSubtitle());
    EXPECT_EQ(page().adjustButton()->text(), QStringLiteral("完成"));
    EXPECT_EQ(page().footer()->text(), adjusting);
    QTest::mouseClick(page().adjustButton(), Qt::LeftButton);
    EXPECT_FALSE(model->isAdjustingSubtitle());
    EXPECT_EQ(page().adjustButton()->text(), QStringLiteral("调整"));
    // Double-click adjustment off: the idle footer stays the same.
    model->setDoubleClickSubtitleAdjustment(false);
    EXPECT_EQ(page().footer()->text(), idle);
    // Adjustment entered elsewhere (the status menu) shows here as well.
    model->setIsAdjustingSubtitle(true);
    EXPECT_EQ(page().footer()->text(), adjusting);
}

TEST_F(SubtitleSettingsPageTest, ScreenshotShowsEveryRowWhole)
{
    showSubtitlePage();
    model->setIsAdjustingSubtitle(true);
    // Gives layout and painting time to catch up with the adjusting footer before the grab.
    runFor(50);
    const QImage shot = screenshot(window.get(), QStringLiteral("SubtitleSettingsPage"));
    EXPECT_EQ(window->width(), 410);
    expectLabelsDrawn(shot, &page(), window.get());
    // Each control must be visible, uncut by any parent, inside the window and carry at least 3
    // ink pixels.
    for (const QWidget* control : std::initializer_list<const QWidget*> { page().fontSizePicker(), page().rowsPicker(),
             page().transparencySlider(), page().resetButton(), page().adjustButton(), page().doubleClickSwitch(),
             page().lightSwitch(), page().lightSizePicker(), page().recommendationButton() })
        expectWholeAndDrawn(shot, control, window.get());
    const QRect footer = rectIn(page().footer(), window.get());
    const QRect version = rectIn(window->content()->settingsPage()->versionLine(), window.get());
    // The footer must end above the settings page's version line, so the two do not overlap.
    EXPECT_LT(footer.bottom(), version.top());
}

} // namespace
} // namespace sonvela
