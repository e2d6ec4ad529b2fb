/*
 * Exercises the general settings page, both inside the fixture's main window and on its own over a
 * login item controller whose autostart folder lives in a temporary directory. The first tests
 * drive each control and check that it writes both the model property and the stored preference,
 * and that a running or busy session locks only the audio source. The login switch tests click the
 * switch and wait for the controller's change to finish, checking the entry file, the disabled
 * state during the change and the failure note when the folder cannot be written. A final
 * screenshot checks that every row is drawn whole above the version line.
 */
#include "app/model/AppPreferences.h"
#include "app/shell/LoginItemController.h"
#include "ui/mainwindow/ContentView.h"
#include "ui/mainwindow/GeneralSettingsPage.h"
#include "ui/mainwindow/SecondaryButton.h"
#include "ui/mainwindow/SegmentedPicker.h"
#include "ui/mainwindow/SettingsPage.h"
#include "ui/mainwindow/SettingsSwitch.h"

#include "MainWindowFixture.h"
#include "SettingsPageProbes.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace sonvela {
namespace {

using namespace test;

class GeneralSettingsPageTest : public MainWindowFixture {
protected:
    // Puts the model on the light appearance and the general settings page before the window is
    // shown, so the page is built in its final state.
    void showGeneralPage()
    {
        model->setAppearance(AppAppearance::light);
        model->setShowingSettings(true);
        model->setSettingsCategory(AppSettingsCategory::general);
        showWindow(true);
    }
    // Reaches the general page through the window's content and settings page; valid only after
    // showGeneralPage.
    GeneralSettingsPage& page() const { return *window->content()->settingsPage()->generalSettings(); }
    PreferenceStore& preferences() const { return model->preferences(); }

    static void clickSegment(SegmentedPicker* picker, int index)
    {
        // Clicks the middle of one segment's rectangle, so the picker's own hit testing chooses
        // the index.
        QTest::mouseClick(picker, Qt::LeftButton, {}, picker->segmentRect(index).center());
    }
};

TEST_F(GeneralSettingsPageTest, EachControlWritesItsModelPropertyAndPreference)
{
    showGeneralPage();
    QComboBox* source = page().sourcePicker();
    ASSERT_EQ(source->count(), 2);
    EXPECT_EQ(source->itemText(0), QStringLiteral("Google Chrome"));
    // The system source shows its display name; the preference keeps the raw value (below).
    EXPECT_EQ(source->itemText(1), QStringLiteral("系统音频"));
    // The source picker keeps a fixed width of 154.
    EXPECT_EQ(source->width(), 154);
    SegmentedPicker* appearance = page().appearancePicker();
    ASSERT_EQ(appearance->count(), 3);
    EXPECT_EQ(appearance->itemText(0), QStringLiteral("自动"));
    EXPECT_EQ(appearance->itemText(1), QStringLiteral("浅色"));
    EXPECT_EQ(appearance->itemText(2), QStringLiteral("深色"));

    struct Case {
        const char* control;
        std::function<void()> act;
        std::function<bool()> modelHolds;
        QString key;
        QJsonValue written;
    };
    // The cases run in order on one page, each starting from the state the last left, so the
    // switch must be on at first for the first click to turn it off. setCurrentIndex alone does
    // not emit activated, which Qt raises only for a user's choice, so the source cases emit it by
    // hand.
    const std::vector<Case> cases = {
        { "source Google Chrome", [&] { source->setCurrentIndex(0); emit source->activated(0); },
            [&] { return model->source() == AudioSource::chrome; }, AppPreferences::audioSource, QStringLiteral("Google Chrome") },
        { "source 系统音频", [&] { source->setCurrentIndex(1); emit source->activated(1); },
            [&] { return model->source() == AudioSource::system; }, AppPreferences::audioSource, QStringLiteral("Mac 本机") },
        { "appearance 深色", [&] { clickSegment(appearance, 2); },
            [&] { return model->appearance() == AppAppearance::dark; }, AppPreferences::appearance, QStringLiteral("dark") },
        { "appearance 自动", [&] { clickSegment(appearance, 0); },
            [&] { return model->appearance() == AppAppearance::automatic; }, AppPreferences::appearance, QStringLiteral("automatic") },
        { "appearance 浅色", [&] { clickSegment(appearance, 1); },
            [&] { return model->appearance() == AppAppearance::light; }, AppPreferences::appearance, QStringLiteral("light") },
        { "silence pause off", [&] { QTest::mouseClick(page().silencePauseSwitch(), Qt::LeftButton); },
            [&] { return !model->autoPauseOnSilence(); }, AppPreferences::autoPauseOnSilence, false },
        { "silence pause on", [&] { QTest::mouseClick(page().silencePauseSwitch(), Qt::LeftButton); },
            [&] { return model->autoPauseOnSilence(); }, AppPreferences::autoPauseOnSilence, true },
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.control);
        row.act();
        EXPECT_TRUE(row.modelHolds());
        // The stored preference must equal the expected JSON value exactly, string or boolean.
        EXPECT_EQ(preferences().value(row.key), std::optional<QJsonValue>(row.written));
    }
    // The controls show the model's values after the round trip.
    EXPECT_EQ(source->currentIndex(), 1);
    EXPECT_EQ(appearance->currentIndex(), 1);
    EXPECT_TRUE(page().silencePauseSwitch()->isChecked());
}

TEST_F(GeneralSettingsPageTest, SessionLocksOnlyTheSourceAndTheFootLinesFollowTheModel)
{
    showGeneralPage();
    // Running alone and busy alone each lock the source picker; the last pair leaves running
    // false, so clearing busy below unlocks it.
    for (const auto& [running, busy] : { std::pair { true, false }, std::pair { false, true } }) {
        model->setRunning(running);
        model->setBusy(busy);
        EXPECT_FALSE(page().sourcePicker()->isEnabled());
        EXPECT_TRUE(page().appearancePicker()->isEnabled());
        EXPECT_TRUE(page().silencePauseSwitch()->isEnabled());
    }
    model->setBusy(false);
    EXPECT_TRUE(page().sourcePicker()->isEnabled());

    model->setSourceStatus(QStringLiteral("已连接 Google Chrome 的音频"));
    EXPECT_EQ(page().sourceStatusLine()->text(), QStringLiteral("已连接 Google Chrome 的音频"));
    // The closing hint follows quitOnWindowClose: one text while closing only hides the window,
    // another once closing quits.
    EXPECT_EQ(page().closingHint()->text(), QStringLiteral("关闭窗口仍在后台运行，可从托盘图标或启动器重新打开。"));
    model->setQuitOnWindowClose(true);
    EXPECT_EQ(page().closingHint()->text(), QStringLiteral("关闭窗口会退出应用，可在账户页修改此行为。"));
    // No login change has failed here, so the approval note stays hidden.
    EXPECT_FALSE(page().approvalNote()->isVisible());
}

// A page over a login item whose autostart folder is in a temporary folder.
class LoginSwitchTest : public MainWindowFixture {
protected:
    // Points the controller at an autostart folder inside the temporary root, with a fixed
    // executable path for the entry.
    LoginItemController::Options options() const
    {
        return { root.path() + QStringLiteral("/autostart"), QStringLiteral("/usr/bin/sonvela") };
    }
    // Removed with its contents when the fixture is destroyed, taking any entry the tests wrote
    // with it.
    QTemporaryDir root;
};

TEST_F(LoginSwitchTest, SwitchingOnAndOffWritesAndRemovesTheEntry)
{
    LoginItemController loginItem(options());
    // Built on its own, outside the main window, so the page works over this test's controller.
    GeneralSettingsPage page(model.get(), &loginItem);
    page.show();
    EXPECT_FALSE(page.loginSwitch()->isChecked());
    QTest::mouseClick(page.loginSwitch(), Qt::LeftButton);
    // The click disables the switch at once, before the change completes in the event loop.
    EXPECT_FALSE(page.loginSwitch()->isEnabled()) << "disabled while the change runs";
    QTest::mouseClick(page.loginSwitch(), Qt::LeftButton); // ignored: still disabled
    // runUntil turns the event loop until the controller is no longer busy, by which point the
    // switch must be enabled again.
    ASSERT_TRUE(runUntil([&] { return !loginItem.busy(); }));
    EXPECT_TRUE(page.loginSwitch()->isEnabled());
    EXPECT_TRUE(page.loginSwitch()->isChecked());
    EXPECT_TRUE(QFile::exists(options().autostartDirectory + QLatin1Char('/') + LoginItemController::entryFileName));
    EXPECT_FALSE(page.approvalNote()->isVisible());

    QTest::mouseClick(page.loginSwitch(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return !loginItem.busy(); }));
    EXPECT_FALSE(page.loginSwitch()->isChecked());
    // Switching off must leave no entry file at all.
    EXPECT_FALSE(QFile::exists(options().autostartDirectory + QLatin1Char('/') + LoginItemController::entryFileName));
}

TEST_F(LoginSwitchTest, AnUnwritableAutostartFolderShowsTheFailureNote)
{
    // A read-only folder stops a user; root writes into it anyway, so for root the folder's place is
    // taken by a file, which stops everyone.
    const QString folder = options().autostartDirectory;
    const bool root = ::geteuid() == 0;
    if (root) {
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    } else {
        ASSERT_TRUE(QDir().mkpath(folder));
        // 0555 keeps read and execute but grants no write to anyone, so creating the entry fails.
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    }
    LoginItemController loginItem(options());
    GeneralSettingsPage page(model.get(), &loginItem);
    page.show();
    QTest::mouseClick(page.loginSwitch(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return !loginItem.busy(); }));
    EXPECT_FALSE(page.loginSwitch()->isChecked()) << "the refused switch falls back to off";
    EXPECT_TRUE(page.loginSwitch()->isEnabled());
    EXPECT_TRUE(page.approvalNote()->isVisible());
    EXPECT_EQ(page.approvalNoteText()->text(), QStringLiteral("未能更新开机启动，请检查自动启动文件夹的写入权限。"));
    EXPECT_EQ(page.systemSettingsButton()->text(), QStringLiteral("打开文件夹"));
    EXPECT_TRUE(page.systemSettingsButton()->isVisible());
    // Write permission comes back so the temporary directory can be removed afterwards; the root
    // case's blocker file needs no such step.
    if (!root)
        ::chmod(QFile::encodeName(folder).constData(), 0755);

    // Turning it on again clears the note while the change runs.
    QTest::mouseClick(page.loginSwitch(), Qt::LeftButton);
    // The click hides the note at once, before the new change finishes.
    EXPECT_FALSE(page.approvalNote()->isVisible());
    // Lets the second change finish while the page and controller are still in scope.
    ASSERT_TRUE(runUntil([&] { return !loginItem.busy(); }));
}

TEST_F(LoginSwitchTest, ReturningToTheApplicationShowsAnEntryMadeElsewhere)
{
    LoginItemController loginItem(options());
    // A whole settings page with a null second argument, so the switch is reached through its
    // general page.
    SettingsPage settings(model.get(), nullptr, &loginItem);
    settings.show();
    GeneralSettingsPage& page = *settings.generalSettings();
    EXPECT_FALSE(page.loginSwitch()->isChecked());
    ASSERT_TRUE(QDir().mkpath(options().autostartDirectory));
    QFile entry(options().autostartDirectory + QLatin1Char('/') + LoginItemController::entryFileName);
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    // entryContents returns an optional, here taken as present, so the file matches what the
    // controller itself would write.
    entry.write(*LoginItemController::entryContents(options().executable));
    entry.close();
    EXPECT_FALSE(page.loginSwitch()->isChecked()) << "not read before the application becomes active";
    // Emitted by hand, as the desktop would on returning to the application; only then is the
    // folder read.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(page.loginSwitch()->isChecked());
}

TEST_F(GeneralSettingsPageTest, ScreenshotShowsEveryRowWhole)
{
    showGeneralPage();
    model->setSourceStatus(QStringLiteral("点击开始后自动连接这台电脑的音频"));
    runFor(50);
    const QImage shot = screenshot(window.get(), QStringLiteral("GeneralSettingsPage"));
    // The window is 410 wide in this state.
    EXPECT_EQ(window->width(), 410);
    expectLabelsDrawn(shot, &page(), window.get());
    // Each control must be whole and drawn, not clipped by the page.
    for (const QWidget* control : std::initializer_list<const QWidget*> { page().sourcePicker(), page().appearancePicker(),
             page().silencePauseSwitch(), page().loginSwitch() })
        expectWholeAndDrawn(shot, control, window.get());
    // The last line ends above the version line.
    const QRect hint = rectIn(page().closingHint(), window.get());
    const QRect version = rectIn(window->content()->settingsPage()->versionLine(), window.get());
    // The hint's bottom must lie strictly above the version line's top, so the two never overlap.
    EXPECT_LT(hint.bottom(), version.top());
}

} // namespace
} // namespace sonvela
