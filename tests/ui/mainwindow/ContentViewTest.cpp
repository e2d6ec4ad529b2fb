/*
 * Drives the main window's content view through a shared fixture that owns the window and its
 * model, checking that view and model stay in step in both directions. Clicks on the page switcher
 * and the settings tabs must change the model, while model changes such as a credential navigation
 * request, the running flag or the appearance must reshape the view. One test gives the login item
 * controller a temporary autostart folder through the environment, then plays application state
 * signals to make it read the entry again. A last test, with no fixture, checks the geometry and
 * painted faces of a settings row and its secondary button.
 */
#include "app/shell/LoginItemController.h"
#include "app/shell/SonvelaVersion.h"
#include "ui/mainwindow/ChromelessButton.h"
#include "ui/mainwindow/ContentView.h"
#include "ui/mainwindow/MainWindowStyle.h"
#include "ui/mainwindow/PageSwitcher.h"
#include "ui/mainwindow/RunningIndicator.h"
#include "ui/mainwindow/SecondaryButton.h"
#include "ui/mainwindow/SettingsPage.h"
#include "ui/mainwindow/SettingsRow.h"

#include "MainWindowFixture.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

namespace sonvela {
namespace {

using namespace test;

// Fixture whose content() reaches the view inside the window the fixture shows, so it is only
// valid after showWindow has built that window.
class ContentViewTest : public MainWindowFixture {
protected:
    ContentView& content() const { return *window->content(); }
};

TEST_F(ContentViewTest, ThePageButtonsSwitchPagesAndTheKnobFollows)
{
    // With true the slide between pages is expected to finish at once, which the assertions after
    // the first click rely on; the next test passes false to watch it move.
    showWindow(true);
    PageSwitcher* switcher = content().pageSwitcher();
    // Each button covers half the switcher and the knob sits 2 pixels inside its half, so for a
    // switcher 200 wide the knob's left edge moves from 2 to 102.
    const double half = switcher->width() / 2.0;
    EXPECT_DOUBLE_EQ(switcher->knobRect().left(), 2);
    EXPECT_TRUE(switcher->translateButton()->isChecked());

    QTest::mouseClick(switcher->settingsButton(), Qt::LeftButton);
    EXPECT_TRUE(model->showingSettings());
    EXPECT_DOUBLE_EQ(content().slidePosition(), 1) << "reduced motion: at once";
    EXPECT_DOUBLE_EQ(switcher->knobRect().left(), half + 2);
    EXPECT_TRUE(switcher->settingsButton()->isChecked());
    EXPECT_FALSE(switcher->translateButton()->isChecked());
    // Only the page slid into view keeps a non-empty visible region; the other must have none.
    EXPECT_TRUE(content().settingsPage()->visibleRegion().isEmpty() == false);
    EXPECT_TRUE(content().translatePage()->visibleRegion().isEmpty());

    QTest::mouseClick(switcher->translateButton(), Qt::LeftButton);
    QTest::mouseClick(switcher->translateButton(), Qt::LeftButton); // already there: nothing changes
    EXPECT_FALSE(model->showingSettings());
    EXPECT_TRUE(switcher->translateButton()->isChecked());
    EXPECT_DOUBLE_EQ(content().slidePosition(), 0);
}

TEST_F(ContentViewTest, WithMotionThePagesSlideWithinTheirTime)
{
    showWindow(false);
    model->setShowingSettings(true);
    // Right after the change the slide has only started, so the position is still below 1;
    // runUntil then allows up to 5000 ms for it to reach exactly 1.
    EXPECT_LT(content().slidePosition(), 1);
    ASSERT_TRUE(runUntil([&] { return content().slidePosition() == 1; }, 5000));
}

TEST_F(ContentViewTest, TabsSelectTheCategoryAndCredentialNavigationSelectsTheAccount)
{
    showWindow(true);
    model->setShowingSettings(true);
    SettingsPage* settings = content().settingsPage();
    // The page height follows the category: 337 for the general and account pages, 417 for the
    // subtitles page.
    EXPECT_EQ(settings->height(), 337);
    QTest::mouseClick(settings->tab(AppSettingsCategory::subtitles), Qt::LeftButton);
    EXPECT_EQ(model->settingsCategory(), AppSettingsCategory::subtitles);
    EXPECT_EQ(settings->height(), 417);
    EXPECT_EQ(settings->visibleCategoryPage(), settings->categoryPage(AppSettingsCategory::subtitles));
    EXPECT_TRUE(settings->tab(AppSettingsCategory::subtitles)->isChecked());
    EXPECT_FALSE(settings->tab(AppSettingsCategory::general)->isChecked());
    EXPECT_FALSE(settings->categoryPage(AppSettingsCategory::general)->isVisible());

    // The request is a counter, and raising it by one asks the view to open the account category,
    // which also brings the height back to 337.
    model->setCredentialNavigationRequest(model->credentialNavigationRequest() + 1);
    EXPECT_EQ(model->settingsCategory(), AppSettingsCategory::account);
    EXPECT_EQ(settings->height(), 337);
    EXPECT_EQ(settings->versionLine()->text(), QStringLiteral("Quillory ") + SonvelaVersion::display());
}

TEST_F(ContentViewTest, TheLoginItemIsReadAgainWhenTheApplicationBecomesActive)
{
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    // The variable is set only while the window is built and restored right after, so the
    // controller must pick up its autostart folder during showWindow; restoring keeps other tests
    // on their own setting.
    const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    showWindow(true);
    if (previous.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", previous);
    LoginItemController* loginItem = content().loginItem();
    ASSERT_NE(loginItem, nullptr);
    // A fresh temporary folder holds no entry, so the controller starts out not registered.
    ASSERT_EQ(loginItem->status(), LoginItemController::Status::notRegistered);

    // Changed outside the application: written, switched off by the desktop, removed.
    const QString entry = config.filePath(QStringLiteral("autostart/") + LoginItemController::entryFileName);
    // One outside change to the entry file: the bytes to write, or none to delete it, and the
    // status expected after the next activation.
    struct Step {
        const char* name;
        std::optional<QByteArray> contents; // none: no entry
        LoginItemController::Status status;
    };
    // An entry marked Hidden=true counts as not registered, while one without an Exec line still
    // counts as enabled.
    const std::vector<Step> steps = {
        { "entry written", QByteArray("[Desktop Entry]\nType=Application\nExec=/usr/bin/sonvela\n"),
            LoginItemController::Status::enabled },
        { "switched off", QByteArray("[Desktop Entry]\nType=Application\nHidden=true\n"),
            LoginItemController::Status::notRegistered },
        { "entry written again", QByteArray("[Desktop Entry]\nType=Application\n"), LoginItemController::Status::enabled },
        { "removed", std::nullopt, LoginItemController::Status::notRegistered },
    };
    // The autostart folder must exist before the first step writes into it.
    ASSERT_TRUE(QDir().mkpath(config.filePath(QStringLiteral("autostart"))));
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Taken before the file changes, so the inactive check below proves the change has not
        // been read yet.
        const LoginItemController::Status before = loginItem->status();
        if (step.contents) {
            QFile file(entry);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(*step.contents);
        } else {
            QFile::remove(entry);
        }
        // Nothing is read while the application stays inactive.
        emit qApp->applicationStateChanged(Qt::ApplicationInactive);
        EXPECT_EQ(loginItem->status(), before);
        // Only the switch to active makes the controller read the entry again.
        emit qApp->applicationStateChanged(Qt::ApplicationActive);
        EXPECT_EQ(loginItem->status(), step.status);
    }
}

TEST_F(ContentViewTest, TheHeaderIndicatorAndTheAppearanceFollowTheModel)
{
    showWindow(true);
    RunningIndicator* indicator = content().runningIndicator();
    // The indicator's accessible name tracks the model's running flag.
    EXPECT_EQ(indicator->accessibleName(), QStringLiteral("未开始翻译"));
    model->setRunning(true);
    EXPECT_EQ(indicator->accessibleName(), QStringLiteral("正在翻译"));
    EXPECT_EQ(content().header()->height(), 36);

    model->setAppearance(AppAppearance::dark);
    // Dark and light are judged by the window colour's lightness on a 0 to 255 scale, below 100 or
    // above 200, while automatic must fall back exactly to the application palette.
    EXPECT_LT(content().palette().color(QPalette::Window).lightness(), 100);
    model->setAppearance(AppAppearance::light);
    EXPECT_GT(content().palette().color(QPalette::Window).lightness(), 200);
    model->setAppearance(AppAppearance::automatic);
    EXPECT_EQ(content().palette().color(QPalette::Window), QApplication::palette().color(QPalette::Window));
}

// A plain test with no main window, checking a row whose title is far too long for it and a
// secondary button placed at its right end.
TEST(SettingsControlsTest, RowsKeepTheirHeightAndTheSecondaryButtonFadesWhenDisabled)
{
    auto* button = new SecondaryButton(QStringLiteral("退出登录"));
    SettingsRow row(QStringLiteral("一个很长很长很长很长很长的标题"), button);
    row.resize(360, row.sizeHint().height());
    row.show();
    EXPECT_GE(row.height(), 36);
    EXPECT_GE(button->height(), 27);
    // At least 4 pixels must separate the title's right edge from the button, so even this long
    // title never runs into it.
    EXPECT_GE(button->geometry().left() - row.titleLabel()->geometry().right(), 4);
    // QRect::right() is inclusive, so width() - 1 means the button ends flush with the row's last
    // column.
    EXPECT_EQ(button->geometry().right(), row.width() - 1);

    // Enabled, pressed and disabled faces differ where the fill shows.
    const QPoint inside(button->width() / 2, 3);
    const QColor idle = button->grab().toImage().pixelColor(inside);
    button->setDown(true);
    const QColor pressed = button->grab().toImage().pixelColor(inside);
    button->setDown(false);
    button->setEnabled(false);
    // Grabbed after setDown(false), so only the disabled state sets this face apart from idle.
    const QColor disabled = button->grab().toImage().pixelColor(inside);
    EXPECT_NE(idle, pressed);
    EXPECT_NE(disabled, idle) << "drawn at 0.45 opacity over the window";
    // The click goes to a disabled button, so clicked must not fire and the count stays at 0.
    int clicks = 0;
    QObject::connect(button, &QAbstractButton::clicked, [&clicks] { ++clicks; });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 0);
}

} // namespace
} // namespace sonvela
