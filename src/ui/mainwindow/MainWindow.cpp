#include "ui/mainwindow/MainWindow.h"

#include "app/model/AppModel.h"
#include "platform/desktop/ReducedMotionSetting.h"
#include "platform/x11/X11WindowHints.h"
#include "ui/mainwindow/ApplicationAppearance.h"
#include "ui/mainwindow/ContentView.h"
#include "ui/mainwindow/LoginView.h"
#include "ui/mainwindow/MainWindowExpansion.h"
#include "ui/mainwindow/MainWindowLayout.h"

#include <QHideEvent>
#include <QTimer>
#include <QWindow>

namespace sonvela {

namespace {

// Shows a top-level window, un-minimised, on the user's desktop, raised and active. Qt's own calls leave a
// minimised window minimised (show and raise) or wait for it to be mapped again (activate), and never
// move a window between desktops.
void bringToUser(QWidget& window)
{
    QWindow* handle = window.windowHandle();
    // A window the X server holds iconic is restored there, and Qt follows its state; changing Qt's state
    // as well would have Qt miss the window's next minimising. Qt's state alone is changed only where it
    // is all there is (a minimise no window manager carried out, or off X11).
    if (window.isMinimized() && !(handle && X11WindowHints::isIconic(*handle)))
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    // Made by the first show.
    if (QWindow* shown = window.windowHandle())
        X11WindowHints::bringToUser(*shown);
    window.activateWindow();
}

} // namespace

MainWindow::MainWindow(AppModel* model, Options options, QWidget* parent)
    : QMainWindow(parent)
    , m_model(model)
    , m_appearance(std::make_unique<ApplicationAppearance>(model, options.colorScheme))
{
    if (!options.reducedMotion)
        options.reducedMotion = ReducedMotionSetting::desktop();
    m_content = new ContentView(model, std::move(options.session), options.reducedMotion, this);
    m_loginView = new LoginView(model, std::move(options.quit), this);
    m_expansion = std::make_unique<MainWindowExpansion>(options.reducedMotion);
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Quillory"));
    setCentralWidget(m_content);
    setMinimumSize(MainWindowLayout::width, MainWindowLayout::minimumContentHeight);
    resize(MainWindowLayout::width, MainWindowLayout::contentHeight(model->showingSettings(), model->settingsCategory()));

    connect(model, &AppModel::showingSettingsChanged, this, &MainWindow::updateHeight);
    connect(model, &AppModel::settingsCategoryChanged, this, &MainWindow::updateHeight);
    connect(model, &AppModel::showingLoginChanged, this, &MainWindow::syncLoginSheet);
}

MainWindow::~MainWindow() = default;

void MainWindow::bringForward()
{
    // Its sheets and their dialogs follow it, each after the window it hangs from, so that the last modal
    // one ends in front with the keyboard.
    QList<QWidget*> sheets;
    for (QWidget* child : findChildren<QWidget*>()) {
        if (child->isWindow() && child->isVisible() && child->windowType() != Qt::Popup && child->windowType() != Qt::ToolTip)
            sheets.append(child);
    }
    // A window manager may refuse to activate, and so to restore, a minimised window while a modal window
    // of its own is shown (openbox then restores the sheet alone and leaves the window minimised): the
    // sheets step aside while the window is restored and come back over it.
    const bool minimised = isMinimized() || (windowHandle() && X11WindowHints::isIconic(*windowHandle()));
    if (minimised) {
        for (QWidget* sheet : sheets)
            sheet->hide();
    }
    bringToUser(*this);
    for (QWidget* sheet : sheets)
        bringToUser(*sheet);
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // The window system places the window first; its first height follows on the next turn.
    QTimer::singleShot(0, this, &MainWindow::updateHeight);
    // A sheet asked for while the window was closed appears with it.
    QTimer::singleShot(0, this, &MainWindow::syncLoginSheet);
}

void MainWindow::hideEvent(QHideEvent* event)
{
    // The sheet goes with the window and comes back with it while the model still asks for it.
    if (!event->spontaneous() && m_loginView->isVisible())
        m_loginView->hide();
    QMainWindow::hideEvent(event);
}

void MainWindow::syncLoginSheet()
{
    if (!m_model)
        return;
    if (!m_model->showingLogin()) {
        if (m_loginView->isVisible())
            m_loginView->hide();
        return;
    }
    if (!isVisible())
        return;
    // Asked for while the window is minimised or on another desktop (the status indicator's "开始翻译"
    // while signed out), the sheet would answer where the user cannot see it: the window comes forward
    // with it.
    if (m_loginView->isVisible()) {
        bringForward();
        return;
    }
    // The window first, so that the sheet opens over it on the desktop the user is on.
    bringForward();
    // Centred under the window's top edge, as a sheet hangs from it.
    m_loginView->refresh();
    const QRect frame = geometry();
    m_loginView->move(frame.x() + (frame.width() - m_loginView->width()) / 2, frame.y());
    bringToUser(*m_loginView);
}

void MainWindow::updateHeight()
{
    if (!m_model || !isVisible())
        return;
    m_expansion->update(this, m_model->showingSettings(), m_model->settingsCategory());
}

} // namespace sonvela
