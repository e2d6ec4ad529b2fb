/*
 * Walks the main window's login sheet through its steps against a fake account server owned by the
 * fixture, with the model holding the sheet's state. The sheet starts at the address step, moves
 * to the code step once a code is sent, and closes once a correct six-character code signs in;
 * refusals, wrong codes and an unreachable service leave red messages. Because the sheet starts
 * its steps on later turns of the event loop, the helpers wait with runUntil for the model to
 * settle rather than checking right after a click. Further tests cover closing and reopening
 * without losing the step, the quit button, reconnect mode after an outage with a kept sign-in,
 * and the appearance.
 */
#include "ui/mainwindow/LoginView.h"

#include "core/account/AccountMessages.h"
#include "ui/mainwindow/MainWindowStyle.h"

#include "MainWindowFixture.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace sonvela {
namespace {

using namespace test;

// The refresh path the server is scripted on in the reconnect test.
const QString kRefresh = QStringLiteral("/v1/auth/refresh");
// The confirmation the model shows once a code has gone out.
const QString kCodeSent = QStringLiteral("验证码已发送，请查看邮箱；10 分钟内有效");

class LoginViewTest : public MainWindowFixture {
protected:
    // The sheet belongs to the window, so reach it only after showWindow.
    LoginView& sheet() const { return *window->loginView(); }

    // The main window with the sheet asked for and shown.
    void showSheet(MainWindow::Options options = {})
    {
        // The window goes up with reduced motion before the login is asked for; the wait covers
        // both the sheet being visible and its native window being exposed, checking the handle
        // first because it may not exist yet.
        showWindow(true, std::move(options));
        model->setShowingLogin(true);
        ASSERT_TRUE(runUntil([&] { return sheet().isVisible() && sheet().windowHandle() && sheet().windowHandle()->isExposed(); }));
    }

    void type(QLineEdit* field, const QString& text)
    {
        // Focus first so the typed keys reach this field.
        field->setFocus();
        QTest::keyClicks(field, text);
    }

    void pressPrimary()
    {
        // Asserting enabled first makes a disabled button fail the test instead of silently
        // swallowing the click.
        ASSERT_TRUE(sheet().primaryButton()->isEnabled());
        QTest::mouseClick(sheet().primaryButton(), Qt::LeftButton);
    }

    // Waits for the step the sheet started (on the next turn) to leave a message and finish.
    void waitForMessage()
    {
        // Both conditions are needed: a message alone could be left from an earlier step, and not
        // busy alone is also true before the step has started; the wait allows up to 15000 ms.
        ASSERT_TRUE(runUntil([&] { return !model->loginBusy() && !model->loginMessage().isEmpty(); }, 15000));
    }

    // A picture of the sheet, for a look at it: SONVELA_SCREENSHOTS names a folder.
    void picture(const QString& name)
    {
        // Nothing is written unless the variable names a non-empty folder.
        if (const QString folder = qEnvironmentVariable("SONVELA_SCREENSHOTS"); !folder.isEmpty())
            sheet().grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    // Errors are drawn in this fixed red, while confirmations use the palette's secondary colour.
    bool redMessage() const { return sheet().messageColour() == QColor(255, 59, 48); }
};

TEST_F(LoginViewTest, SigningInThroughTheSheetRequestsACodeChecksItAndClosesTheSheet)
{
    showSheet();
    EXPECT_EQ(sheet().width(), 400);
    EXPECT_EQ(sheet().titleLabel()->text(), QStringLiteral("登录 Quillory"));
    EXPECT_EQ(sheet().subtitleLabel()->text(), QStringLiteral("输入邮箱，获取一次性验证码"));
    EXPECT_TRUE(sheet().emailBlock()->isVisible());
    EXPECT_FALSE(sheet().codeBlock()->isVisible());
    EXPECT_FALSE(sheet().messageLabel()->isVisible());
    EXPECT_FALSE(sheet().changeEmailButton()->isVisible());
    EXPECT_EQ(sheet().footnoteLabel()->text(), QStringLiteral("登录信息安全保存在这台电脑的桌面密钥环"));
    EXPECT_EQ(sheet().primaryButton()->text(), QStringLiteral("发送验证码"));
    EXPECT_FALSE(sheet().primaryButton()->isEnabled()) << "no address yet";
    // The focus moves on a later turn, hence the wait.
    ASSERT_TRUE(runUntil([&] { return sheet().focusedField() == LoginView::Field::email; }));
    picture(QStringLiteral("login-email"));

    type(sheet().emailField(), QStringLiteral("bob@example.com"));
    // Typing writes straight through to the model.
    EXPECT_EQ(model->loginEmail(), QStringLiteral("bob@example.com"));
    pressPrimary();
    ASSERT_TRUE(runUntil([&] { return model->codeSent() && !model->loginBusy(); }));
    // Exactly one request reached the code endpoint.
    EXPECT_EQ(server.count(QStringLiteral("/v1/auth/request-code")), 1);
    EXPECT_EQ(sheet().messageLabel()->text(), kCodeSent);
    EXPECT_TRUE(sheet().messageLabel()->isVisible());
    EXPECT_EQ(sheet().messageColour(), MainWindowStyle::secondary(sheet().palette())) << "the confirmation is grey";
    EXPECT_TRUE(sheet().codeBlock()->isVisible());
    EXPECT_FALSE(sheet().emailField()->isEnabled());
    EXPECT_TRUE(sheet().changeEmailButton()->isVisible());
    EXPECT_EQ(sheet().primaryButton()->text(), QStringLiteral("登录"));
    ASSERT_TRUE(runUntil([&] { return sheet().focusedField() == LoginView::Field::code; }));

    // Only exactly six characters enable the button.
    type(sheet().codeField(), QStringLiteral("12345"));
    EXPECT_FALSE(sheet().primaryButton()->isEnabled());
    picture(QStringLiteral("login-code"));
    type(sheet().codeField(), QStringLiteral("6"));
    // Six characters now equal the code the fake server accepts.
    EXPECT_EQ(model->loginCode(), server.validCode);
    pressPrimary();
    ASSERT_TRUE(runUntil([&] { return !model->showingLogin() && !sheet().isVisible(); }));
    EXPECT_EQ(model->accountEmail(), QStringLiteral("bob@example.com"));
    // A successful sign-in resets the code step and clears the typed code.
    EXPECT_FALSE(model->codeSent());
    EXPECT_TRUE(model->loginCode().isEmpty());
    EXPECT_TRUE(window->isVisible());
}

TEST_F(LoginViewTest, RefusalsAndFailuresAppearInRed)
{
    showSheet();
    // One space is content for the button; the account client refuses the address.
    type(sheet().emailField(), QStringLiteral(" "));
    pressPrimary();
    waitForMessage();
    EXPECT_EQ(sheet().messageLabel()->text(), AccountMessages::enterValidEmail.toString());
    EXPECT_TRUE(redMessage());
    EXPECT_FALSE(model->codeSent());

    model->setLoginEmail(QStringLiteral("bob@example.com"));
    pressPrimary();
    // With a real address the code is sent and the sheet moves to the code step.
    ASSERT_TRUE(runUntil([&] { return model->codeSent() && !model->loginBusy(); }));

    // Return in the code field asks for a check even while the button is disabled.
    type(sheet().codeField(), QStringLiteral("12345"));
    EXPECT_FALSE(sheet().primaryButton()->isEnabled());
    QTest::keyClick(sheet().codeField(), Qt::Key_Return);
    // The old confirmation is still the message, so waitForMessage alone would return at once;
    // waiting for it to change first ensures the new check has answered.
    ASSERT_TRUE(runUntil([&] { return !model->loginMessage().startsWith(QStringLiteral("验证码已发送")); }));
    waitForMessage();
    EXPECT_EQ(sheet().messageLabel()->text(), AccountMessages::enterSixDigitCode.toString());
    EXPECT_TRUE(redMessage());

    // A wrong code.
    type(sheet().codeField(), QStringLiteral("7"));
    // selectAll makes the next keys replace whatever the field holds with six zeros.
    sheet().codeField()->selectAll();
    QTest::keyClicks(sheet().codeField(), QStringLiteral("000000"));
    EXPECT_EQ(model->loginCode(), QStringLiteral("000000"));
    pressPrimary();
    // Waits for this exact message first, for the same reason as above.
    ASSERT_TRUE(runUntil([&] { return model->loginMessage() == AccountMessages::invalidCode.toString(); }));
    waitForMessage();
    EXPECT_TRUE(redMessage());
    EXPECT_TRUE(sheet().isVisible());
    picture(QStringLiteral("login-wrong-code"));

    // "更换邮箱": back to the address step with the address kept and in focus.
    QTest::mouseClick(sheet().changeEmailButton(), Qt::LeftButton);
    EXPECT_FALSE(model->codeSent());
    EXPECT_TRUE(model->loginCode().isEmpty());
    EXPECT_TRUE(model->loginMessage().isEmpty());
    EXPECT_EQ(model->loginEmail(), QStringLiteral("bob@example.com"));
    EXPECT_TRUE(sheet().emailField()->isEnabled());
    EXPECT_FALSE(sheet().codeBlock()->isVisible());
    ASSERT_TRUE(runUntil([&] { return sheet().focusedField() == LoginView::Field::email; }));

    // The service out of reach: nothing listens on port 1 of the loopback address.
    network->loopbackOrigin = QUrl(QStringLiteral("http://127.0.0.1:1"));
    pressPrimary();
    waitForMessage();
    // A refused connection shows the connection-unavailable message.
    EXPECT_EQ(sheet().messageLabel()->text(), AccountMessages::connectionUnavailable.toString());
    EXPECT_TRUE(redMessage());
}

TEST_F(LoginViewTest, ClosingKeepsTheStepAndTheQuitButtonClosesBeforeItQuits)
{
    // The quit callback records how often it ran and whether the sheet was still asked for at that
    // moment; the flag starts true, so it reads false only if the sheet was closed first.
    int quits = 0;
    bool sheetUpAtQuit = true;
    MainWindow::Options options;
    options.quit = [&] {
        ++quits;
        sheetUpAtQuit = model->showingLogin();
    };
    showSheet(std::move(options));
    model->setLoginEmail(QStringLiteral("bob@example.com"));
    model->setCodeSent(true);
    // A partial code, as if typed, to check that closing keeps it.
    model->setLoginCode(QStringLiteral("123"));

    // Escape hides the sheet and clears the request, but keeps the address, the sent flag and the
    // partial code.
    QTest::keyClick(&sheet(), Qt::Key_Escape);
    EXPECT_FALSE(model->showingLogin());
    ASSERT_TRUE(runUntil([&] { return !sheet().isVisible(); }));
    EXPECT_TRUE(model->codeSent());
    EXPECT_EQ(model->loginCode(), QStringLiteral("123"));
    EXPECT_EQ(model->loginEmail(), QStringLiteral("bob@example.com"));

    // Shown again, it continues at the code step with the focus in the code field.
    model->setShowingLogin(true);
    ASSERT_TRUE(runUntil([&] { return sheet().isVisible(); }));
    EXPECT_TRUE(sheet().codeBlock()->isVisible());
    EXPECT_EQ(sheet().codeField()->text(), QStringLiteral("123"));
    ASSERT_TRUE(runUntil([&] { return sheet().focusedField() == LoginView::Field::code; }));

    QTest::mouseClick(sheet().closeButton(), Qt::LeftButton);
    // The close button clears the request at once, without waiting for a later turn.
    EXPECT_FALSE(model->showingLogin());

    // Asked for while the window is closed, the sheet comes with the window.
    window->close();
    // Asked for while the window is closed, the sheet must stay hidden through 50 ms of event
    // processing.
    model->setShowingLogin(true);
    runFor(50);
    EXPECT_FALSE(sheet().isVisible());
    window->show();
    ASSERT_TRUE(runUntil([&] { return sheet().isVisible(); }));

    QTest::mouseClick(sheet().quitButton(), Qt::LeftButton);
    EXPECT_FALSE(model->showingLogin());
    EXPECT_EQ(quits, 0) << "the request to end follows on the next turn";
    ASSERT_TRUE(runUntil([&] { return quits == 1; }));
    EXPECT_FALSE(sheetUpAtQuit);
}

TEST_F(LoginViewTest, AKeptSignInIsReconnectedAfterAnOutage)
{
    // A kept sign-in is stored, retry delays are emptied so the restore gives up without waiting,
    // and every refresh answers 503, leaving the model marked unavailable with the sheet
    // requested.
    store->setStored(server.signIn(QStringLiteral("alice@example.com")));
    model->setAccountRetryDelays({});
    server.script(kRefresh, AccountServerAnswer::error(503, QStringLiteral("unavailable")));
    model->restoreAccount();
    ASSERT_TRUE(runUntil([&] { return !model->accountRestoreRunning(); }));
    ASSERT_TRUE(model->accountConnectionUnavailable());
    ASSERT_TRUE(model->showingLogin());

    showWindow(true);
    ASSERT_TRUE(runUntil([&] { return sheet().isVisible(); }));
    // In reconnect mode the address and code steps are hidden and only the reconnect button is
    // offered.
    EXPECT_TRUE(sheet().reconnectMode());
    EXPECT_EQ(sheet().titleLabel()->text(), QStringLiteral("连接 Quillory"));
    EXPECT_EQ(sheet().subtitleLabel()->text(), QStringLiteral("登录信息已保留，连接恢复后即可继续"));
    EXPECT_FALSE(sheet().emailBlock()->isVisible());
    EXPECT_FALSE(sheet().codeBlock()->isVisible());
    EXPECT_FALSE(sheet().changeEmailButton()->isVisible());
    EXPECT_EQ(sheet().messageLabel()->text(), AccountMessages::serviceUnavailable.toString());
    EXPECT_TRUE(redMessage());
    EXPECT_EQ(sheet().primaryButton()->text(), QStringLiteral("重新连接"));
    EXPECT_TRUE(sheet().primaryButton()->isEnabled()) << "no address is needed to reconnect";
    picture(QStringLiteral("login-reconnect"));

    // While the restore runs the button is disabled and the sheet has left reconnect mode.
    server.script(kRefresh, AccountServerAnswer::held());
    pressPrimary();
    EXPECT_TRUE(model->accountRestoring());
    EXPECT_FALSE(sheet().reconnectMode());
    EXPECT_FALSE(sheet().primaryButton()->isEnabled());
    // heldCount reaching 1 proves the refresh request got to the server.
    ASSERT_TRUE(runUntil([&] { return server.heldCount() == 1; }));
    model->setLoginEmail(QStringLiteral("typed@example.com"));
    EXPECT_FALSE(sheet().primaryButton()->isEnabled()) << "whatever is typed";
    // Releasing the held answer lets the restore finish with the kept account, which closes the
    // sheet.
    server.releaseHeld();
    ASSERT_TRUE(runUntil([&] { return !model->accountRestoreRunning(); }));
    EXPECT_EQ(model->accountEmail(), QStringLiteral("alice@example.com"));
    EXPECT_FALSE(model->showingLogin());
    ASSERT_TRUE(runUntil([&] { return !sheet().isVisible(); }));
}

TEST_F(LoginViewTest, AnOutageWithoutAKeptSignInShowsTheAddressStep)
{
    // The outage flag is set with nothing stored, so there is no kept sign-in to reconnect.
    model->setAccountConnectionUnavailable(true);
    showSheet();
    EXPECT_FALSE(sheet().reconnectMode());
    EXPECT_TRUE(sheet().emailBlock()->isVisible());
    EXPECT_EQ(sheet().primaryButton()->text(), QStringLiteral("发送验证码"));

    // The sheet follows the chosen appearance like its window.
    model->setAppearance(AppAppearance::dark);
    // After the switch to dark the sheet's window colour must match its window's.
    EXPECT_EQ(sheet().palette().color(QPalette::Window), window->palette().color(QPalette::Window));
    EXPECT_LT(sheet().palette().color(QPalette::Window).lightness(), 100);
    picture(QStringLiteral("login-dark"));
}

} // namespace
} // namespace sonvela
