#include "ui/shell/ApplicationScenes.h"

#include "app/model/AppModel.h"
#include "app/shell/SonvelaVersion.h"
#include "platform/x11/X11WindowHints.h"
#include "ui/menubar/StatusIcons.h"

#include <QApplication>
#include <QEvent>

namespace sonvela {

namespace {

// The main window's options with the scenes' way of quitting for its sign-in sheet.
MainWindow::Options mainWindowOptions(ApplicationScenes::Options& options)
{
    MainWindow::Options made = options.mainWindow;
    if (!made.quit)
        made.quit = options.quit;
    return made;
}

} // namespace

ApplicationScenes::ApplicationScenes(AppModel* model, Options options, QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_options(std::move(options))
    , m_mainWindow(std::make_unique<MainWindow>(model, mainWindowOptions(m_options)))
    , m_statusMenu(model,
          { m_options.mainWindow.session.start, m_options.mainWindow.session.stop,
              m_options.showHistory ? m_options.showHistory : std::function<void()>([this] { showHistoryWindow(); }) })
    , m_delegate(m_options.preferences)
    // The tray menu shows the quit shortcut; it quits from every window of the application.
    , m_quitShortcut([this] { quit(); })
{
    m_mainWindow->setWindowTitle(SonvelaVersion::windowTitle());
    m_mainWindow->setWindowIcon(StatusIcons::icon());
    m_mainWindow->setFixedWidth(410);
    m_mainWindow->setMinimumHeight(300);
    m_mainWindow->installEventFilter(this);

    // The shell decides when to quit, not the last closed window.
    QApplication::setQuitOnLastWindowClosed(false);
    connect(&m_delegate, &ApplicationDelegate::reopenMainWindow, this, &ApplicationScenes::showMainWindow);
    connect(&m_statusMenu, &StatusMenu::openMainWindowRequested, this, &ApplicationScenes::showMainWindow);
    connect(&m_statusMenu, &StatusMenu::iconClicked, this, [this] {
        if (m_delegate.applicationShouldHandleReopen(anyWindowVisible(Counting::inFrontOfUser)))
            activate();
    });
    connect(&m_statusMenu, &StatusMenu::quitRequested, this, &ApplicationScenes::quit);
    // Said once: the tray menu shows its icon by itself when a tray host starts later.
    connect(&m_statusMenu, &StatusMenu::noTrayHost, this, [this] {
        if (!m_trayUnavailableSaid && m_options.trayUnavailable) {
            m_trayUnavailableSaid = true;
            m_options.trayUnavailable();
        }
    });
    connect(qApp, &QCoreApplication::aboutToQuit, &m_delegate, &ApplicationDelegate::applicationWillTerminate);
    if (m_model)
        connect(m_model, &AppModel::showingHistoryChanged, this, &ApplicationScenes::showingHistoryChanged);
}

ApplicationScenes::~ApplicationScenes()
{
    m_mainWindow->removeEventFilter(this);
}

void ApplicationScenes::show()
{
    showMainWindow();
    m_statusMenu.show();
    m_delegate.applicationDidFinishLaunching();
}

void ApplicationScenes::activate()
{
    // The windows the user has open come in front of every other program's, the main window with its
    // sheets over it, the last modal one with the keyboard.
    if (m_mainWindow->isVisible())
        m_mainWindow->bringForward();
}

void ApplicationScenes::showMainWindow()
{
    m_mainWindow->bringForward();
}

void ApplicationScenes::showHistoryWindow()
{
    if (!m_model)
        return;
    if (m_model->showingHistory())
        showingHistoryChanged(); // already asked for: bring it forward again
    else
        m_model->setShowingHistory(true);
}

void ApplicationScenes::showingHistoryChanged()
{
    if (!m_model)
        return;
    if (!m_model->showingHistory()) {
        if (m_historySheet)
            m_historySheet->close();
        return;
    }
    showMainWindow();
    if (!m_historySheet) {
        m_historySheet = new SubtitleHistorySheet(&m_model->historyLibrary(), m_mainWindow.get());
        // Closing the sheet, by "关闭" or with the window, ends the request.
        connect(m_historySheet, &QDialog::finished, this, [this] {
            if (m_model)
                m_model->setShowingHistory(false);
        });
    }
    m_historySheet->present();
}

bool ApplicationScenes::anyWindowVisible(Counting counting)
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(), [counting](QWidget* window) {
        if (!window->isVisible() || !window->isWindow())
            return false;
        if (counting == Counting::inFrontOfUser
            && (window->isMinimized() || (window->windowHandle() && !X11WindowHints::isOnCurrentDesktop(*window->windowHandle()))))
            return false;
        // The tray icon's own window (embedded in the tray host, outside the window manager) and the
        // subtitle panel's tool windows are always there.
        if (window->windowFlags().testFlag(Qt::BypassWindowManagerHint) || window->inherits("QSystemTrayIconSys"))
            return false;
        const Qt::WindowType type = window->windowType();
        return type != Qt::Popup && type != Qt::Tool && type != Qt::ToolTip && type != Qt::SplashScreen
            && !window->testAttribute(Qt::WA_DontShowOnScreen);
    });
}

bool ApplicationScenes::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_mainWindow.get()) {
        if (event->type() == QEvent::Show)
            mainWindowShown();
        else if (event->type() == QEvent::Close)
            QMetaObject::invokeMethod(this, &ApplicationScenes::lastWindowMayHaveClosed, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void ApplicationScenes::mainWindowShown()
{
    // Each time the main window appears, the subtitle panel comes to the front (made on the first
    // call) and the audio sources are looked at again.
    if (m_model)
        m_model->prepareOverlay();
}

void ApplicationScenes::lastWindowMayHaveClosed()
{
    if (anyWindowVisible(Counting::open))
        return;
    if (m_delegate.applicationShouldTerminateAfterLastWindowClosed())
        quit();
}

void ApplicationScenes::quit()
{
    if (m_options.quit)
        m_options.quit();
    else
        QCoreApplication::quit();
}

} // namespace sonvela
