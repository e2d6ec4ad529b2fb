// The quit keys follow the keyboard map the X server has now: a layout switched while the application runs
// (setxkbmap), pressed on the server's keyboard (XTest) to the sign-in sheet and to the main window it
// blocks, where Qt drops the press before any event filter sees it. setxkbmap changes the map of every
// client of a display, so the program runs on an X server of its own, started before main; each case sets
// the English map the server starts with before it begins, whether it runs alone or after another case.
#include "ui/shell/ApplicationScenes.h"

#include "app/model/AppModel.h"
#include "platform/desktop/ColorSchemeSetting.h"
#include "platform/desktop/ReducedMotionSetting.h"
#include "platform/x11/X11Connection.h"
#include "support/core/EventLoop.h"
#include "support/dbus/PrivateSessionBus.h"
#include "support/display/RecordingSubtitlePanel.h"
#include "support/model/ModelHarness.h"
#include "support/windows/KeyboardDriver.h"
#include "support/windows/PrivateXServer.h"
#include "ui/mainwindow/LoginView.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QWindow>
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

namespace sonvela {
namespace {

test::PrivateXServer& privateServer()
{
    static test::PrivateXServer server;
    return server;
}

// Before main, so the test program's application object connects to the private server.
const bool onPrivateServer = [] {
    privateServer();
    return true;
}();

const auto* const sessionBusEnvironment = ::testing::AddGlobalTestEnvironment(new test::PrivateSessionBusEnvironment);

// Key codes of a PC keyboard, whatever the map makes of them: the key of Q and the key of A on an English
// keyboard are A and Q on a French one.
constexpr xcb_keycode_t kControl = 37;
constexpr xcb_keycode_t kKeyOfQ = 24;
constexpr xcb_keycode_t kKeyOfA = 38;
constexpr xcb_keycode_t kRightAlt = 108;
constexpr xcb_keycode_t kNumLock = 77;
constexpr xcb_keycode_t kCapsLock = 66;

// The window and state of the last key press the X server sent the application, the key of the last
// release, the announcements of a new keyboard map it has had, and what Qt made of the last key press it
// delivered.
class PressRecorder : public QObject, public QAbstractNativeEventFilter {
public:
    // Listens on the application's connection, whose XKB events start at `xkbEvent` (0: no XKB).
    explicit PressRecorder(uint8_t xkbEvent)
        : m_xkbEvent(xkbEvent)
    {
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_KEY_PRESS) {
            window = reinterpret_cast<const xcb_key_press_event_t*>(event)->event;
            state = reinterpret_cast<const xcb_key_press_event_t*>(event)->state;
        } else if (type == XCB_KEY_RELEASE) {
            released = reinterpret_cast<const xcb_key_release_event_t*>(event)->detail;
        } else if (type == XCB_MAPPING_NOTIFY) {
            if (reinterpret_cast<const xcb_mapping_notify_event_t*>(event)->request != XCB_MAPPING_POINTER)
                ++mapChanges;
        } else if (m_xkbEvent != 0 && type == m_xkbEvent) {
            // An XKB new-keyboard (0) or map (1) notification; the XKB type is the second byte.
            if (event->pad0 == 0 || event->pad0 == 1)
                ++mapChanges;
        }
        return false;
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const auto* press = static_cast<QKeyEvent*>(event);
            if (press->key() != Qt::Key_Control && press->key() != Qt::Key_AltGr)
                combination = press->keyCombination();
        }
        return QObject::eventFilter(watched, event);
    }

    xcb_window_t window = XCB_WINDOW_NONE;
    uint16_t state = 0;
    xcb_keycode_t released = 0;
    int mapChanges = 0;
    QKeyCombination combination;

private:
    uint8_t m_xkbEvent;
};

// The first event code of the XKB extension on `connection`, 0 without it.
uint8_t xkbFirstEvent(xcb_connection_t* connection)
{
    constexpr const char* kName = "XKEYBOARD";
    xcb_query_extension_reply_t* reply = xcb_query_extension_reply(
        connection, xcb_query_extension(connection, uint16_t(std::strlen(kName)), kName), nullptr);
    const uint8_t first = reply && reply->present ? reply->first_event : 0;
    std::free(reply);
    return first;
}

class QuitShortcutKeymapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(privateServer().name().empty()) << privateServer().error();
        ASSERT_EQ(qgetenv("DISPLAY").toStdString(), privateServer().name());
        model = std::make_unique<AppModel>(harness.options(false, preferences));
        model->setAccountRestoring(false);
        ApplicationScenes::Options options;
        options.preferences = preferences;
        options.quit = [this] { ++quits; };
        options.mainWindow.reducedMotion = ReducedMotionSetting::fixed(false);
        options.mainWindow.colorScheme = ColorSchemeSetting::fixed(false);
        scenes = std::make_unique<ApplicationScenes>(model.get(), options);
        QCoreApplication::instance()->installNativeEventFilter(&presses);
        QCoreApplication::instance()->installEventFilter(&presses);
        // The English map the server starts with, whatever a case before left.
        ASSERT_TRUE(setKeyboardMap({QStringLiteral("-layout"), QStringLiteral("us"), QStringLiteral("-variant"), QString(),
            QStringLiteral("-option"), QString()}));
    }

    void TearDown() override
    {
        QCoreApplication::instance()->removeEventFilter(&presses);
        QCoreApplication::instance()->removeNativeEventFilter(&presses);
        scenes.reset();
        test::drainEventLoop();
        model.reset();
    }

    MainWindow& window() const { return *scenes->mainWindow(); }

    // The main window with the sign-in sheet over it, the sheet active.
    LoginView* showSignInSheet()
    {
        scenes->show();
        EXPECT_TRUE(test::runUntil([&] { return window().isVisible() && window().windowHandle()->isExposed(); }));
        model->setShowingLogin(true);
        LoginView* sheet = window().loginView();
        EXPECT_TRUE(test::runUntil([&] { return sheet->isVisible() && QApplication::activeWindow() == sheet; }, 5000));
        return sheet;
    }

    // The X server's keyboard focus on `target`, as a window manager gives it to a window clicked.
    static bool focusOnServer(QWidget& target)
    {
        xcb_connection_t* connection = X11Connection::application();
        const auto id = xcb_window_t(target.winId());
        xcb_set_input_focus(connection, XCB_INPUT_FOCUS_POINTER_ROOT, id, XCB_CURRENT_TIME);
        xcb_flush(connection);
        return test::runUntil([&] {
            xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
            const bool focused = reply && reply->focus == id;
            std::free(reply);
            return focused;
        }, 3000);
    }

    // The server's keyboard map switched as a user would, with setxkbmap and `arguments`; whether it was,
    // and the application has heard of the new map (within five seconds).
    bool setKeyboardMap(const QStringList& arguments)
    {
        const int before = presses.mapChanges;
        QProcess setxkbmap;
        setxkbmap.start(QStringLiteral("setxkbmap"), arguments);
        const bool ok = setxkbmap.waitForFinished(10000) && setxkbmap.exitStatus() == QProcess::NormalExit
            && setxkbmap.exitCode() == 0;
        return ok && test::runUntil([&] { return presses.mapChanges > before; }, 5000);
    }

    // Presses `keys` together on the server's keyboard, which sends the press to `target`; the quits it
    // made. They are counted once the application has had the release of the first key, the last one
    // released: Qt hands the key events it has read on to the windows within the same turn of the event
    // loop, and the press quits as it is handled.
    int quitsOfPress(std::initializer_list<xcb_keycode_t> keys, QWidget& target)
    {
        const int before = quits;
        presses.window = XCB_WINDOW_NONE;
        presses.released = 0;
        EXPECT_TRUE(test::KeyboardDriver::chord(keys));
        EXPECT_TRUE(test::runUntil([&] { return presses.released == *keys.begin(); }, 5000)) << "no release came";
        EXPECT_EQ(presses.window, xcb_window_t(target.winId())) << "the press went to another window";
        return quits - before;
    }

    test::ModelHarness harness;
    std::shared_ptr<PreferenceStore> preferences = harness.openStore();
    std::unique_ptr<AppModel> model;
    std::unique_ptr<ApplicationScenes> scenes;
    PressRecorder presses {xkbFirstEvent(X11Connection::application())};
    int quits = 0;
};

TEST_F(QuitShortcutKeymapTest, FrenchMapCtrlAInTheSignInAddressFieldSelectsAllAndQuitsNothing)
{
    LoginView* sheet = showSignInSheet();
    QLineEdit* field = sheet->emailField();
    field->setText(QStringLiteral("someone@example.com"));
    field->setFocus();
    ASSERT_TRUE(test::runUntil([&] { return field->hasFocus(); }));
    EXPECT_EQ(quitsOfPress({kControl, kKeyOfQ}, *sheet), 1) << "Ctrl+Q in the English map the server starts with";

    ASSERT_TRUE(setKeyboardMap({QStringLiteral("fr")}));
    EXPECT_EQ(quitsOfPress({kControl, kKeyOfQ}, *sheet), 0) << "Ctrl+A";
    EXPECT_EQ(presses.combination, QKeyCombination(Qt::ControlModifier, Qt::Key_A));
    EXPECT_EQ(field->selectedText(), field->text());
    EXPECT_EQ(quitsOfPress({kControl, kKeyOfA}, *sheet), 1) << "Ctrl+Q";
}

TEST_F(QuitShortcutKeymapTest, FrenchMapCtrlQToTheMainWindowTheSignInSheetBlocksQuitsOnce)
{
    LoginView* sheet = showSignInSheet();
    EXPECT_EQ(quitsOfPress({kControl, kKeyOfQ}, *sheet), 1) << "Ctrl+Q in the English map the server starts with";

    ASSERT_TRUE(setKeyboardMap({QStringLiteral("fr")}));
    ASSERT_TRUE(focusOnServer(window()));
    EXPECT_EQ(quitsOfPress({kControl, kKeyOfA}, window()), 1) << "Ctrl+Q";
    EXPECT_EQ(quitsOfPress({kControl, kKeyOfQ}, window()), 0) << "Ctrl+A";
    // Num Lock on does not matter.
    ASSERT_TRUE(test::KeyboardDriver::chord({kNumLock}));
    EXPECT_EQ(quitsOfPress({kControl, kKeyOfA}, window()), 1) << "Ctrl+Q with Num Lock on";
    ASSERT_TRUE(test::KeyboardDriver::chord({kNumLock}));
}

TEST_F(QuitShortcutKeymapTest, GermanMapCtrlAltGrQQuitsNothing)
{
    LoginView* sheet = showSignInSheet();
    EXPECT_EQ(quitsOfPress({kControl, kKeyOfQ}, *sheet), 1) << "Ctrl+Q in the English map the server starts with";

    ASSERT_TRUE(setKeyboardMap({QStringLiteral("de")}));
    // AltGr+Q is @ on a German keyboard.
    EXPECT_EQ(quitsOfPress({kControl, kRightAlt, kKeyOfQ}, *sheet), 0) << "in the sheet";
    EXPECT_EQ(presses.combination.key(), Qt::Key_At);
    EXPECT_TRUE(presses.combination.keyboardModifiers().testFlag(Qt::ControlModifier));
    ASSERT_TRUE(focusOnServer(window()));
    EXPECT_EQ(quitsOfPress({kControl, kRightAlt, kKeyOfQ}, window()), 0) << "in the main window the sheet blocks";
    EXPECT_EQ(quitsOfPress({kControl, kKeyOfQ}, window()), 1) << "Ctrl+Q";
}

TEST_F(QuitShortcutKeymapTest, RussianGroupCtrlAndTheKeyOfQQuitsOnceAlsoFromTheMainWindowTheSheetBlocks)
{
    // Russian first: its group is the one in use.
    ASSERT_TRUE(setKeyboardMap({QStringLiteral("-layout"), QStringLiteral("ru,us")}));
    LoginView* sheet = showSignInSheet();

    ASSERT_TRUE(focusOnServer(window()));
    EXPECT_EQ(quitsOfPress({kControl, kKeyOfQ}, window()), 1) << "in the main window the sheet blocks";
    sheet->activateWindow();
    ASSERT_TRUE(focusOnServer(*sheet));
    ASSERT_TRUE(test::runUntil([&] { return QApplication::activeWindow() == sheet; }));
    EXPECT_EQ(quitsOfPress({kControl, kKeyOfQ}, *sheet), 1) << "in the sheet";
    // Qt names the key by its Latin letter in the other group too.
    EXPECT_EQ(presses.combination, QKeyCombination(Qt::ControlModifier, Qt::Key_Q));

    // Russian second, switched to with Caps Lock: the group of the press is the second one.
    ASSERT_TRUE(setKeyboardMap({QStringLiteral("-layout"), QStringLiteral("us,ru"), QStringLiteral("-option"),
        QStringLiteral("grp:caps_toggle")}));
    ASSERT_TRUE(test::KeyboardDriver::chord({kCapsLock}));
    ASSERT_TRUE(focusOnServer(window()));
    EXPECT_EQ(quitsOfPress({kControl, kKeyOfQ}, window()), 1) << "in the main window the sheet blocks, second group";
    EXPECT_EQ((presses.state >> 13) & 3, 1) << "the group of the press";
    EXPECT_EQ(quitsOfPress({kControl, kKeyOfA}, window()), 0) << "Ctrl and the key of A, second group";

    // French first and Russian second, still in the second group: the Latin fallback is the French letter
    // now, where the map read before gave the English one.
    ASSERT_TRUE(setKeyboardMap({QStringLiteral("-layout"), QStringLiteral("fr,ru"), QStringLiteral("-option"), QString(),
        QStringLiteral("-option"), QStringLiteral("grp:caps_toggle")}));
    EXPECT_EQ(quitsOfPress({kControl, kKeyOfA}, window()), 1) << "Ctrl+Q, French letter of the key of A";
    EXPECT_EQ((presses.state >> 13) & 3, 1) << "the group of the press";
    EXPECT_EQ(quitsOfPress({kControl, kKeyOfQ}, window()), 0) << "Ctrl+A, French letter of the key of Q";
}

} // namespace
} // namespace sonvela
