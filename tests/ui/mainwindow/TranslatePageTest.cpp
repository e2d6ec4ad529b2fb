/*
 * Tests the translate page of the main window: the status column and balance as the account and
 * status change, the language pickers as provider, model choice and busy or running change, the
 * start button's guards and its start and stop cycle, and the source-text popover. Each test
 * reaches the page through the fixture's window. Sessions are the scripted coroutines passed in
 * MainWindow::Options, so no real translation runs.
 */
#include "ui/mainwindow/ContentView.h"
#include "ui/mainwindow/SecondaryButton.h"
#include "ui/mainwindow/StartButton.h"
#include "ui/mainwindow/ChromelessButton.h"

#include "MainWindowFixture.h"

#include "core/async/AsyncWait.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QTest>

namespace sonvela {
namespace {

using namespace test;

// The picker's item texts in order, for comparing whole lists.
QStringList items(const QComboBox* picker)
{
    QStringList result;
    for (int index = 0; index < picker->count(); ++index)
        result << picker->itemText(index);
    return result;
}

class TranslatePageTest : public MainWindowFixture {
protected:
    TranslatePage& page() const { return *window->content()->translatePage(); }
    // What the status column shows: the setup line and button, or the status line and whether the hint is there.
    QString statusColumn() const
    {
        // The setup line and the status line are alternatives; whichever is visible decides the
        // text.
        if (page().setupLine()->isVisible())
            return page().setupLine()->text() + QStringLiteral(" | ") + page().setupButton()->text();
        return page().statusLine()->text() + (page().hint()->isVisible() ? QStringLiteral(" | hint") : QString());
    }
};

TEST_F(TranslatePageTest, TheStatusColumnFollowsTheAccountAndTheStatus)
{
    struct Case {
        const char* what;
        bool signedIn;
        bool unreachable;
        QString status;
        QString column;
        bool balance;
    };
    // The fixture's balance has 125999 ms remaining, about 2.1 minutes, which the label shows as 2
    // minutes.
    const Case cases[] = {
        { "signed out", false, false, QStringLiteral("准备就绪"), QStringLiteral("请登录后开始翻译 | 邮箱登录"), false },
        { "service unreachable", false, true, QStringLiteral("准备就绪"), QStringLiteral("服务连接暂不可用 | 重新连接"), false },
        { "ready", true, false, QStringLiteral("准备就绪"), QStringLiteral("准备就绪 | hint"), true },
        { "a failure", true, false, QStringLiteral("翻译失败：腾讯云 SecretKey 无效"),
            QStringLiteral("翻译失败：腾讯云 SecretKey 无效"), true },
    };
    // The cases share one fixture and build on each other: the window is created in the first
    // pass, and signIn runs only once, because accountReady stays true afterwards.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.signedIn && !model->accountReady())
            signIn();
        if (!window)
            showWindow();
        model->setAccountConnectionUnavailable(c.unreachable);
        model->setStatus(c.status);
        EXPECT_EQ(statusColumn(), c.column);
        EXPECT_EQ(page().balanceLabel()->isVisible(), c.balance);
        if (c.balance) {
            EXPECT_EQ(page().balanceLabel()->text(), QStringLiteral("可用 2 分钟"));
        }
    }
}

TEST_F(TranslatePageTest, PickersOfferTheLanguagesOfProviderAndTierAndLockWhileBusyOrRunning)
{
    showWindow();
    QComboBox* source = page().sourcePicker();
    QComboBox* target = page().targetPicker();
    ASSERT_EQ(target->count(), 18);
    EXPECT_EQ(target->itemText(0), QStringLiteral("中文"));
    EXPECT_EQ(target->itemText(17), QStringLiteral("土耳其语"));
    EXPECT_EQ(source->count(), 19);
    EXPECT_EQ(source->itemText(0), QStringLiteral("自动识别"));
    EXPECT_TRUE(source->isEnabled());
    EXPECT_TRUE(target->isEnabled());

    model->setTargetLanguage(TargetLanguage::japanese);
    EXPECT_EQ(target->currentText(), QStringLiteral("日语"));

    // With this model choice the source list holds only automatic recognition, and the picker is
    // disabled.
    model->setQwenModel(QwenModelChoice::qwen38);
    EXPECT_EQ(items(source), QStringList({ QStringLiteral("自动识别") }));
    EXPECT_FALSE(source->isEnabled());

    // The other provider offers four sources and fixes the target to the first item, 中文, disabling
    // that picker.
    model->setProvider(RealtimeProviderID::tencent);
    EXPECT_EQ(items(source), QStringList({ QStringLiteral("自动识别"), QStringLiteral("英语"), QStringLiteral("日语"), QStringLiteral("韩语") }));
    EXPECT_TRUE(source->isEnabled());
    EXPECT_EQ(target->currentText(), QStringLiteral("中文"));
    EXPECT_FALSE(target->isEnabled());

    model->setProvider(RealtimeProviderID::sonvela);
    model->setQwenModel(QwenModelChoice::qwen3);
    // Going back restores the Japanese target chosen earlier, so the model kept that choice
    // through the provider switch.
    EXPECT_EQ(target->currentText(), QStringLiteral("日语"));
    // busy and running are set opposite to each other. Both pickers lock in either state, and the
    // start button is enabled only while running, so a stop stays possible.
    for (const bool running : { false, true }) {
        model->setRunning(running);
        model->setBusy(!running);
        EXPECT_FALSE(source->isEnabled());
        EXPECT_FALSE(target->isEnabled());
        EXPECT_EQ(page().startButton()->isEnabled(), running);
        EXPECT_EQ(page().startButton()->symbol(), running ? QStringLiteral("stop.fill") : QStringLiteral("play.fill"));
        EXPECT_EQ(page().startButton()->accessibleName(), running ? QStringLiteral("停止翻译") : QStringLiteral("开始翻译"));
    }
}

TEST_F(TranslatePageTest, ChoosingAnItemWritesTheModel)
{
    showWindow();
    QComboBox* source = page().sourcePicker();
    // Looking items up by text keeps the test free of item order. activated is emitted by hand
    // because setCurrentIndex does not emit it.
    source->setCurrentIndex(items(source).indexOf(QStringLiteral("韩语")));
    emit source->activated(source->currentIndex());
    EXPECT_EQ(model->sourceLanguage(), SourceLanguage::korean);
    QComboBox* target = page().targetPicker();
    target->setCurrentIndex(items(target).indexOf(QStringLiteral("英语")));
    emit target->activated(target->currentIndex());
    EXPECT_EQ(model->targetLanguage(), TargetLanguage::english);
}

TEST_F(TranslatePageTest, TheStartButtonAsksForCredentialsFirst)
{
    int starts = 0;
    MainWindow::Options options;
    options.session.start = [&starts]() -> QCoro::Task<void> {
        ++starts;
        co_return;
    };
    showWindow(true, options);
    // Signed out: the sign-in sheet instead of a start.
    QTest::mouseClick(page().startButton(), Qt::LeftButton);
    EXPECT_TRUE(model->showingLogin());
    // Tencent without credentials: the account settings.
    model->setProvider(RealtimeProviderID::tencent);
    // Choosing Tencent loads the stored credentials; while that runs nothing is missing yet.
    ASSERT_TRUE(runUntil([&] { return !model->credentialsLoading(); }));
    QTest::mouseClick(page().startButton(), Qt::LeftButton);
    EXPECT_TRUE(model->showingSettings());
    EXPECT_EQ(model->settingsCategory(), AppSettingsCategory::account);
    EXPECT_EQ(model->credentialNavigationRequest(), 1);
    // Lets any queued start run before the count is read, so 0 shows that no start was made.
    drainEventLoop();
    EXPECT_EQ(starts, 0);
}

TEST_F(TranslatePageTest, TheButtonStartsAndStopsAndIsLockedMeanwhile)
{
    signIn();
    // A scripted session: busy until the next turn of the event loop, then running (or stopped).
    auto scripted = [this](bool running) {
        return [this, running]() -> QCoro::Task<void> {
            QPointer<AppModel> target = model.get();
            target->setBusy(true);
            if (!running)
                target->setRunning(false);
            co_await sleepFor(0.02, CancellationToken());
            if (!target)
                co_return;
            target->setRunning(running);
            target->setBusy(false);
        };
    };
    MainWindow::Options options;
    options.session.start = scripted(true);
    options.session.stop = scripted(false);
    showWindow(true, options);

    QTest::mouseClick(page().startButton(), Qt::LeftButton);
    // The button is locked for as long as the model is busy, and unlocks only once the session is
    // running.
    ASSERT_TRUE(runUntil([&] { return model->busy(); }));
    EXPECT_FALSE(page().startButton()->isEnabled());
    ASSERT_TRUE(runUntil([&] { return model->running() && !model->busy(); }));
    EXPECT_TRUE(page().startButton()->isEnabled());
    EXPECT_EQ(page().startButton()->symbol(), QStringLiteral("stop.fill"));

    QTest::mouseClick(page().startButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return model->busy(); }));
    EXPECT_EQ(page().startButton()->symbol(), QStringLiteral("play.fill")) << "the stop shows play at once";
    EXPECT_FALSE(page().startButton()->isEnabled());
    ASSERT_TRUE(runUntil([&] { return !model->busy(); }));
    EXPECT_FALSE(model->running());
}

// The link appears only with a non-empty preview. Clicking it marks the original as expanded and
// opens a popover holding the whole text in a 320-wide selectable label. Clearing the preview
// hides the link, closes the popover and resets the expanded state.
TEST_F(TranslatePageTest, TheSourceTextLinkOpensAPopoverWithTheWholeText)
{
    showWindow();
    EXPECT_FALSE(page().sourceLink()->isVisible());
    const QString text = QStringLiteral("This is the newest recognised source text of the video.");
    model->setSourcePreview(text);
    ASSERT_TRUE(page().sourceLink()->isVisible());
    QTest::mouseClick(page().sourceLink(), Qt::LeftButton);
    EXPECT_TRUE(page().originalExpanded());
    ASSERT_TRUE(page().sourcePopover()->isVisible());
    auto* label = page().sourcePopover()->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), text);
    EXPECT_EQ(label->width(), 320);
    EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse);

    model->setSourcePreview(QString());
    EXPECT_FALSE(page().sourceLink()->isVisible());
    EXPECT_FALSE(page().sourcePopover()->isVisible());
    EXPECT_FALSE(page().originalExpanded());
}

} // namespace
} // namespace sonvela
