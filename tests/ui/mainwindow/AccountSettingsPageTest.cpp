/*
 * Tests the account settings page inside the main-window fixture. Each test opens the account
 * category in the light appearance, drives the model's account state or clicks the page's
 * controls, and checks which rows show, their texts, enabled states and written preferences.
 * Results that come back asynchronously, such as a restore, a refresh, a sign-out or closing a
 * sheet, are waited for with runUntil before the next step.
 */
#include "app/model/AppPreferences.h"
#include "ui/mainwindow/AccountSettingsPage.h"
#include "ui/mainwindow/ContentView.h"
#include "ui/mainwindow/DeveloperContactView.h"
#include "ui/mainwindow/GeneralSettingsPage.h"
#include "ui/mainwindow/SecondaryButton.h"
#include "ui/mainwindow/SegmentedPicker.h"
#include "ui/mainwindow/SettingsPage.h"
#include "ui/mainwindow/SettingsRow.h"
#include "ui/mainwindow/SettingsSwitch.h"

#include "MainWindowFixture.h"
#include "SettingsPageProbes.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace sonvela {
namespace {

using namespace test;

class AccountSettingsPageTest : public MainWindowFixture {
protected:
    // The model is set before showWindow, so the window first paints on the account page.
    void showAccountPage()
    {
        model->setAppearance(AppAppearance::light);
        model->setShowingSettings(true);
        model->setSettingsCategory(AppSettingsCategory::account);
        showWindow(true);
    }
    SettingsPage& settings() const { return *window->content()->settingsPage(); }
    AccountSettingsPage& page() const { return *settings().accountSettings(); }

    // Which form the page shows: the signed-in rows or the sign-in row.
    void expectSignedInForm(bool signedIn) const
    {
        EXPECT_EQ(page().emailRow()->isVisible(), signedIn);
        EXPECT_EQ(page().balanceRow()->isVisible(), signedIn);
        EXPECT_EQ(page().signOutRow()->isVisible(), signedIn);
        EXPECT_EQ(page().signInRow()->isVisible(), !signedIn);
        // The tier picker and quit switch show in both forms; only the four account rows swap.
        EXPECT_TRUE(page().tierPicker()->isVisible());
        EXPECT_TRUE(page().quitOnCloseSwitch()->isVisible());
    }
};

TEST_F(AccountSettingsPageTest, SignedOutAndUnreachableStatesShowTheSignInRow)
{
    showAccountPage();
    // Only unreachable without restoring changes the button's text; every other combination keeps
    // the email sign-in text.
    struct Case {
        const char* state;
        bool restoring;
        bool unreachable;
        QString button;
    };
    const Case cases[] = {
        { "signed out", false, false, QStringLiteral("邮箱登录") },
        { "restoring", true, false, QStringLiteral("邮箱登录") },
        { "unreachable, retrying", true, true, QStringLiteral("邮箱登录") },
        { "unreachable, given up retrying", false, true, QStringLiteral("重新连接") },
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.state);
        // Both flags are set in every case, so no case inherits state from the one before.
        model->setAccountRestoring(row.restoring);
        model->setAccountConnectionUnavailable(row.unreachable);
        expectSignedInForm(false);
        EXPECT_EQ(page().signInRow()->titleLabel()->text(), QStringLiteral("账号"));
        EXPECT_EQ(page().signInButton()->text(), row.button);
    }

    // "重新连接" restores the kept sign-in instead of showing the login sheet.
    QTest::mouseClick(page().signInButton(), Qt::LeftButton);
    // The last case leaves the retry button showing. Its click starts a restore at once, which is
    // why running is already true before any wait.
    EXPECT_TRUE(model->accountRestoreRunning());
    EXPECT_FALSE(model->showingLogin());
    // Waits for the restore to end so that it cannot change state during the next step.
    ASSERT_TRUE(runUntil([&] { return !model->accountRestoreRunning(); }));

    // "邮箱登录" shows the login sheet.
    model->setAccountRestoring(false);
    model->setAccountConnectionUnavailable(false);
    // Login is cleared first, so the click's effect on it is what gets seen.
    model->setShowingLogin(false);
    ASSERT_EQ(page().signInButton()->text(), QStringLiteral("邮箱登录"));
    QTest::mouseClick(page().signInButton(), Qt::LeftButton);
    EXPECT_TRUE(model->showingLogin());
}

TEST_F(AccountSettingsPageTest, SignedInRowsShowTheAccountAndSignOutReturnsToTheSignInRow)
{
    showAccountPage();
    signIn();
    expectSignedInForm(true);
    EXPECT_EQ(page().emailText(), QStringLiteral("alice@example.com"));
    EXPECT_EQ(page().emailLabel()->text(), QStringLiteral("alice@example.com"));
    EXPECT_EQ(page().balanceLabel()->text(), QStringLiteral("可用 2 分钟")) << "125,999 ms: whole minutes, truncated";
    model->setAccountBalance(std::nullopt);
    EXPECT_EQ(page().balanceLabel()->text(), QStringLiteral("额度读取中"));
    AccountBalance balance;
    // 7,530,000 ms is 125.5 minutes, shown as 125 by truncation.
    balance.availableMs = 7530000;
    model->setAccountBalance(balance);
    EXPECT_EQ(page().balanceLabel()->text(), QStringLiteral("可用 125 分钟"));
    EXPECT_EQ(page().refreshButton()->toolTip(), QStringLiteral("刷新额度"));

    // Refresh reloads the balance from the service.
    QTest::mouseClick(page().refreshButton(), Qt::LeftButton);
    // The service returns the fixture's 2-minute balance, replacing the 125 set locally; the
    // reload is asynchronous.
    ASSERT_TRUE(runUntil([&] { return page().balanceLabel()->text() == QStringLiteral("可用 2 分钟"); }));

    // A long address is cut to the room beside the title, never wrapped.
    model->setAccountEmail(QStringLiteral("a.very.long.address.for.testing.the.row@subdomain.example.com"));
    EXPECT_TRUE(page().emailLabel()->text().endsWith(QStringLiteral("…")));
    // Elided rather than wrapped: the shortened text still fits the label's width.
    EXPECT_LE(page().emailLabel()->fontMetrics().horizontalAdvance(page().emailLabel()->text()), page().emailLabel()->width());

    // While a session runs the tier and sign-out are locked; refresh and the quit switch are not.
    model->setRunning(true);
    EXPECT_FALSE(page().tierPicker()->isEnabled());
    EXPECT_FALSE(page().signOutButton()->isEnabled());
    EXPECT_TRUE(page().refreshButton()->isEnabled());
    EXPECT_TRUE(page().quitOnCloseSwitch()->isEnabled());
    // Running is cleared before the click, since sign-out stays disabled while a session runs.
    model->setRunning(false);

    QTest::mouseClick(page().signOutButton(), Qt::LeftButton);
    // Sign-out completes asynchronously and ends with the login sheet shown.
    ASSERT_TRUE(runUntil([&] { return model->showingLogin(); }));
    EXPECT_FALSE(model->accountReady());
    expectSignedInForm(false);
    EXPECT_TRUE(model->showingLogin());
    EXPECT_EQ(model->status(), QStringLiteral("请登录后开始翻译"));
}

TEST_F(AccountSettingsPageTest, TierAndQuitSwitchWriteTheirPreferences)
{
    showAccountPage();
    SegmentedPicker* tier = page().tierPicker();
    ASSERT_EQ(tier->count(), 2);
    EXPECT_EQ(tier->itemText(0), QStringLiteral("Swift"));
    EXPECT_EQ(tier->itemText(1), QStringLiteral("Balanced"));
    EXPECT_EQ(tier->width(), 190);
    EXPECT_EQ(page().tierDescription()->text(), QStringLiteral("Swift 提供迅速的实时响应，面对快语速场景也能从容应对。"));

    // Clicks the centre of segment 1 as reported by segmentRect. This writes both the model choice
    // and the stored preference at once, and segment 0 writes the other value.
    QTest::mouseClick(tier, Qt::LeftButton, {}, tier->segmentRect(1).center());
    EXPECT_EQ(model->qwenModel(), QwenModelChoice::qwen38);
    EXPECT_EQ(model->preferences().value(AppPreferences::qwenModel), std::optional<QJsonValue>(QStringLiteral("千问 3.8")));
    EXPECT_EQ(page().tierDescription()->text(), QStringLiteral("Balanced 面对多人复杂的场景时，能够提供精准的识别和稳定的表现。"));
    QTest::mouseClick(tier, Qt::LeftButton, {}, tier->segmentRect(0).center());
    EXPECT_EQ(model->preferences().value(AppPreferences::qwenModel), std::optional<QJsonValue>(QStringLiteral("千问 3")));

    QTest::mouseClick(page().quitOnCloseSwitch(), Qt::LeftButton);
    EXPECT_TRUE(model->quitOnWindowClose());
    EXPECT_EQ(model->preferences().value(AppPreferences::quitOnWindowClose), std::optional<QJsonValue>(true));
    // The general page's closing hint follows the same preference.
    EXPECT_EQ(settings().generalSettings()->closingHint()->text(), QStringLiteral("关闭窗口会退出应用，可在账户页修改此行为。"));
    QTest::mouseClick(page().quitOnCloseSwitch(), Qt::LeftButton);
    EXPECT_EQ(model->preferences().value(AppPreferences::quitOnWindowClose), std::optional<QJsonValue>(false));

    EXPECT_FALSE(page().diagnosticLine()->isVisible()) << "the latency report is off";
}

TEST_F(AccountSettingsPageTest, ContactButtonOpensTheContactSheetOverTheWindow)
{
    showAccountPage();
    EXPECT_EQ(page().contactButton()->text(), QStringLiteral("联系开发者 / 领取体验时长"));
    EXPECT_FALSE(settings().showingDeveloperContact());
    QTest::mouseClick(page().contactButton(), Qt::LeftButton);
    ASSERT_TRUE(settings().showingDeveloperContact());
    DeveloperContactView* sheet = settings().developerContact();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->parentWidget(), window.get());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal) << "a sheet of the main window, not of the application";
    // A second click reuses the open sheet, so the pointer is unchanged.
    QTest::mouseClick(page().contactButton(), Qt::LeftButton); // the open sheet is brought forward
    EXPECT_EQ(settings().developerContact(), sheet);
    QTest::mouseClick(sheet->doneButton(), Qt::LeftButton);
    // Closing via the done button is asynchronous.
    ASSERT_TRUE(runUntil([&] { return !settings().showingDeveloperContact(); }));
}

TEST_F(AccountSettingsPageTest, ScreenshotsShowEveryRowWholeSignedInAndOut)
{
    showAccountPage();
    // 50 ms lets layout and painting settle before the capture.
    runFor(50);
    const QImage signedOut = screenshot(window.get(), QStringLiteral("AccountSettingsPage.signedOut"));
    expectLabelsDrawn(signedOut, &page(), window.get());
    expectWholeAndDrawn(signedOut, page().signInButton(), window.get());

    signIn();
    runFor(50);
    const QImage shot = screenshot(window.get(), QStringLiteral("AccountSettingsPage.signedIn"));
    // The drawing checks rely on this fixed window width.
    EXPECT_EQ(window->width(), 410);
    expectLabelsDrawn(shot, &page(), window.get());
    for (const QWidget* control : std::initializer_list<const QWidget*> { page().refreshButton(), page().tierPicker(),
             page().quitOnCloseSwitch(), page().signOutButton(), page().contactButton() })
        expectWholeAndDrawn(shot, control, window.get());
    // The page's last rows must end above the version line, so nothing overlaps it.
    const QRect version = rectIn(settings().versionLine(), window.get());
    for (const QWidget* last : std::initializer_list<const QWidget*> { page().contactButton(), page().tierDescription() })
        EXPECT_LT(rectIn(last, window.get()).bottom(), version.top());
}

} // namespace
} // namespace sonvela
