#pragma once

#include "ui/history/SubtitleHistorySheet.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/menubar/StatusMenu.h"
#include "ui/shell/ApplicationDelegate.h"
#include "ui/shell/QuitShortcut.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

namespace sonvela {

class AppModel;
class PreferenceStore;

// The application's two scenes, the main window and the tray menu, around the one model, with the
// delegate's rules: a reopen request or a click on the tray icon with no window visible (a minimised window
// or one on another desktop is not) brings the main window back (never a second one), un-minimised on the
// desktop the user is on; a click on the tray icon while the window is before the user, maybe under other
// programs' windows, activates the application: the window comes in front, active; closing the last window
// quits only when the user chose so.
// The subtitle panel, which is always there, never counts as a visible window. The quit shortcut the tray
// menu shows (Ctrl+Q) quits from any window of the application.
class ApplicationScenes : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::shared_ptr<PreferenceStore> preferences;
        // Ends the application; QCoreApplication::quit when empty.
        std::function<void()> quit;
        // Called at most once, when it is known after the start that no tray host is there to show the tray
        // icon (see StatusMenu::noTrayHost); the icon still comes with the first host that starts.
        std::function<void()> trayUnavailable;
        // The main window's session actions and motion setting; the tray menu starts and stops with the
        // same session actions.
        MainWindow::Options mainWindow;
        // The tray menu's "字幕记录"; unset: the model's showingHistory is set and the main window shown.
        std::function<void()> showHistory;
    };

    static inline const QString trayUnavailableLine = QStringLiteral("系统托盘暂不可用：托盘图标会在系统托盘启动后显示；在此之前，关闭主窗口后请从启动器再次打开 Quillory。");

    ApplicationScenes(AppModel* model, Options options, QObject* parent = nullptr);
    ~ApplicationScenes() override;

    // Shows the main window and the tray icon and starts hearing reopen requests.
    void show();
    // Brings the main window back, showing it again when it was closed, un-minimised, on the desktop the user
    // is on, raised and active.
    void showMainWindow();
    // Asks for the subtitle history window: brings the main window forward with the history sheet over
    // it (the model's showingHistory; the translate page's history button asks the same way).
    void showHistoryWindow();

    // The history sheet while it is shown, or null.
    SubtitleHistorySheet* historySheet() const { return m_historySheet; }

    MainWindow* mainWindow() const { return m_mainWindow.get(); }
    StatusMenu& statusMenu() { return m_statusMenu; }
    ApplicationDelegate& delegate() { return m_delegate; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Which shown windows count: every open one (the closing rule), or only those before the user, neither
    // minimised nor on another desktop (the tray-click rule).
    enum class Counting { open, inFrontOfUser };
    // Whether a window the user counts as open is shown: the main window and its sheets, not the
    // subtitle panel and its companions (tool windows that are always there), the tray icon's own
    // window nor menus.
    static bool anyWindowVisible(Counting counting);
    // What the desktop does for an application that is activated: its open windows come to the front.
    void activate();
    void mainWindowShown();
    void lastWindowMayHaveClosed();
    void quit();
    void showingHistoryChanged();

    QPointer<AppModel> m_model;
    Options m_options;
    std::unique_ptr<MainWindow> m_mainWindow;
    StatusMenu m_statusMenu;
    ApplicationDelegate m_delegate;
    QuitShortcut m_quitShortcut;
    QPointer<SubtitleHistorySheet> m_historySheet;
    bool m_trayUnavailableSaid = false;
};

} // namespace sonvela
