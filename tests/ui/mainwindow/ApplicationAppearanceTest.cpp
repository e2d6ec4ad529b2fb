#include "ui/mainwindow/ApplicationAppearance.h"

#include "ui/mainwindow/ContentView.h"
#include "ui/mainwindow/LoginView.h"
#include "ui/mainwindow/SegmentedPicker.h"
#include "ui/mainwindow/SettingsPage.h"
#include "ui/mainwindow/SettingsSwitch.h"

#include "MainWindowFixture.h"
#include "SettingsPageProbes.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

namespace sonvela {
namespace {

using namespace test;

// WCAG's least contrast for text of normal size.
constexpr double kReadable = 4.5;
// WCAG's least contrast for what marks out a control.
constexpr double kControl = 3.0;

class ApplicationAppearanceTest : public MainWindowFixture {
protected:
    struct Scene {
        const char* name;
        std::function<void()> open;
        // The window whose texts are measured.
        std::function<QWidget*()> top;
    };

    std::vector<Scene> scenes()
    {
        const auto mainWindow = [this]() -> QWidget* { return window.get(); };
        const auto settings = [this](AppSettingsCategory category) {
            return [this, category] {
                model->setShowingLogin(false);
                model->setShowingSettings(true);
                model->setSettingsCategory(category);
            };
        };
        return {
            { "home", [this] { model->setShowingSettings(false); }, mainWindow },
            { "general settings", settings(AppSettingsCategory::general), mainWindow },
            { "subtitle settings", settings(AppSettingsCategory::subtitles), mainWindow },
            { "account settings", settings(AppSettingsCategory::account), mainWindow },
            { "sign-in sheet", [this] {
                 model->setShowingSettings(false);
                 model->setShowingLogin(true);
             },
                [this]() -> QWidget* { return window->loginView(); } },
        };
    }

    // Shows a scene and takes its picture once it has settled.
    QImage settle(const Scene& scene, const QString& appearance)
    {
        scene.open();
        QWidget* top = scene.top();
        runUntil([&] { return top->isVisible(); });
        runFor(400);
        return screenshot(top, QStringLiteral("appearance-") + appearance + QLatin1Char('-') + QString::fromUtf8(scene.name));
    }
};

// Every text of the main window and its sheet, the secondary captions and the sign-in footnote among them,
// reads at 4.5:1 or more against what lies behind it, in the light and in the dark appearance.
TEST_F(ApplicationAppearanceTest, EveryTextReadsAtFourAndAHalfToOneInBothAppearances)
{
    model->setAccountRestoring(false);
    model->setSourceStatus(QStringLiteral("正在使用 Google Chrome 的声音"));
    showWindow(true);
    for (const AppAppearance appearance : { AppAppearance::light, AppAppearance::dark }) {
        model->setAppearance(appearance);
        const QString word = rawValue(appearance);
        for (const Scene& scene : scenes()) {
            SCOPED_TRACE(word.toStdString() + " " + scene.name);
            const QImage shot = settle(scene, word);
            QWidget* top = scene.top();
            int measured = 0;
            for (const QLabel* label : top->findChildren<QLabel*>()) {
                // The labels on screen: not those of the page slid out of view.
                if (!label->isVisible() || label->text().isEmpty() || !label->pixmap().isNull() || label->window() != top
                    || label->visibleRegion().isEmpty() || !top->rect().contains(rectIn(label, top)))
                    continue;
                ++measured;
                EXPECT_GE(textContrast(shot, rectIn(label, top)), kReadable) << label->text().toStdString();
            }
            EXPECT_GE(measured, 2);
        }
    }
}

// The segmented pickers show their selected option in both appearances: the selected segment is lifted
// off the track, and the texts on both read at 4.5:1 or more.
TEST_F(ApplicationAppearanceTest, SegmentedPickersShowTheSelectedOptionInBothAppearances)
{
    model->setAccountRestoring(false);
    showWindow(true);
    for (const AppAppearance appearance : { AppAppearance::light, AppAppearance::dark }) {
        model->setAppearance(appearance);
        const QString word = rawValue(appearance);
        for (const Scene& scene : scenes()) {
            QWidget* top = scene.top();
            if (top != window.get())
                continue;
            const QImage shot = settle(scene, word);
            for (const SegmentedPicker* picker : top->findChildren<SegmentedPicker*>()) {
                if (!picker->isVisible() || picker->currentIndex() < 0 || picker->visibleRegion().isEmpty()
                    || !top->rect().contains(rectIn(picker, top)))
                    continue;
                SCOPED_TRACE(word.toStdString() + " " + scene.name + " " + picker->accessibleName().toStdString());
                const QRect area = rectIn(picker, top);
                const int selected = picker->currentIndex();
                const int other = selected == 0 ? 1 : 0;
                const QRect selectedRect = picker->segmentRect(selected).translated(area.topLeft());
                const QRect otherRect = picker->segmentRect(other).translated(area.topLeft());
                const QRgb knob = backgroundIn(shot, selectedRect.adjusted(3, 3, -3, -3));
                const QRgb track = backgroundIn(shot, otherRect.adjusted(3, 3, -3, -3));
                // Lifted: lighter than the track, and apart from it at least as far as in the light appearance.
                EXPECT_GT(relativeLuminance(knob), relativeLuminance(track));
                EXPECT_GE(contrastRatio(knob, track), 1.2);
                EXPECT_GE(textContrast(shot, selectedRect), kReadable);
                EXPECT_GE(textContrast(shot, otherRect), kReadable);
            }
        }
    }
}

// Every switch of the settings pages can be made out while off, in both appearances: the edge of its
// track stands at 3:1 or more against the surface round it, the least for a control.
TEST_F(ApplicationAppearanceTest, SwitchesThatAreOffAreMadeOutInBothAppearances)
{
    model->setAccountRestoring(false);
    showWindow(true);
    for (const AppAppearance appearance : { AppAppearance::light, AppAppearance::dark }) {
        model->setAppearance(appearance);
        const QString word = rawValue(appearance);
        int measured = 0;
        for (const Scene& scene : scenes()) {
            QWidget* top = scene.top();
            if (top != window.get())
                continue;
            const QImage shot = settle(scene, word);
            for (const SettingsSwitch* control : top->findChildren<SettingsSwitch*>()) {
                if (!control->isVisible() || control->isChecked() || !control->isEnabled()
                    || control->visibleRegion().isEmpty() || !top->rect().contains(rectIn(control, top)))
                    continue;
                SCOPED_TRACE(word.toStdString() + " " + scene.name + " " + control->accessibleName().toStdString());
                ++measured;
                EXPECT_GE(edgeContrast(shot, rectIn(control, top)), kControl);
            }
        }
        EXPECT_GE(measured, 2) << word.toStdString();
    }
}

// The box of a checkable menu item that is not checked (as in the file dialog's context menu) can be made
// out in both appearances: its edge stands at 3:1 or more against the menu round it. The box is found as
// what the item draws when checkable that it does not draw otherwise, in a menu that keeps its layout (a
// second checkable item keeps room for boxes).
TEST_F(ApplicationAppearanceTest, UncheckedMenuItemsAreMadeOutInBothAppearances)
{
    model->setAccountRestoring(false);
    showWindow(true);
    for (const AppAppearance appearance : { AppAppearance::light, AppAppearance::dark }) {
        model->setAppearance(appearance);
        const QString word = rawValue(appearance);
        SCOPED_TRACE(word.toStdString());
        QMenu menu(window.get());
        QAction* item = menu.addAction(QStringLiteral("显示隐藏文件"));
        QAction* other = menu.addAction(QStringLiteral("新建文件夹"));
        item->setCheckable(true);
        other->setCheckable(true);
        menu.resize(menu.sizeHint());
        const QImage shot = menu.grab().toImage().convertToFormat(QImage::Format_RGB32);
        item->setCheckable(false);
        const QImage plain = menu.grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shot.size(), plain.size());
        QDir directory(QDir::current().filePath(QStringLiteral("screenshots")));
        directory.mkpath(QStringLiteral("."));
        shot.save(directory.filePath(QStringLiteral("menu-unchecked-%1.png").arg(word)));
        const QRect box = test::changedPixels(shot, plain);
        ASSERT_FALSE(box.isEmpty()) << "no box drawn";
        EXPECT_TRUE(menu.actionGeometry(item).contains(box));
        EXPECT_GE(edgeContrast(shot, box), kControl);
    }
}

// A disabled push button reads as disabled in both appearances: its label stands out from its fill clearly
// less than an enabled button's (under 3:1, where an enabled one reads at 4.5:1 or more), yet is still
// there (1.5:1 or more). On the sign-in sheet: "发送验证码" while no address is typed, and a plain button
// ("关闭") disabled.
TEST_F(ApplicationAppearanceTest, DisabledButtonsReadAsDisabledInBothAppearances)
{
    model->setAccountRestoring(false);
    showWindow(true);
    const Scene signIn = scenes().back();
    ASSERT_STREQ(signIn.name, "sign-in sheet");
    for (const AppAppearance appearance : { AppAppearance::light, AppAppearance::dark }) {
        model->setAppearance(appearance);
        const QString word = rawValue(appearance);
        LoginView* sheet = window->loginView();
        for (const bool closeDisabled : { false, true }) {
            sheet->closeButton()->setEnabled(!closeDisabled);
            const QImage shot = settle(signIn, word + (closeDisabled ? QStringLiteral("-close-disabled") : QString()));
            int enabled = 0;
            int disabled = 0;
            for (const QPushButton* button : sheet->findChildren<QPushButton*>()) {
                if (!button->isVisible())
                    continue;
                SCOPED_TRACE(word.toStdString() + " " + button->text().toStdString());
                // Inside its frame: the label against the fill.
                const double contrast = textContrast(shot, rectIn(button, sheet).adjusted(3, 3, -3, -3));
                if (button->isEnabled()) {
                    ++enabled;
                    EXPECT_GE(contrast, kReadable);
                } else {
                    ++disabled;
                    EXPECT_LT(contrast, kControl);
                    EXPECT_GE(contrast, 1.5);
                }
            }
            EXPECT_EQ(disabled, closeDisabled ? 2 : 1);
            EXPECT_GE(enabled, 1);
        }
        sheet->closeButton()->setEnabled(true);
    }
}

} // namespace
} // namespace sonvela
