#include "ui/mainwindow/MainWindow.h"

#include "app/model/AppModel.h"
#include "platform/desktop/ReducedMotionSetting.h"
#include "ui/mainwindow/ApplicationAppearance.h"
#include "ui/mainwindow/ContentView.h"
#include "ui/mainwindow/LoginView.h"
#include "ui/mainwindow/MainWindowExpansion.h"
#include "ui/mainwindow/MainWindowLayout.h"

#include <QHideEvent>
#include <QTimer>

namespace sonvela {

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
    if (!isVisible() || m_loginView->isVisible())
        return;
    // Centred under the window's top edge, as a sheet hangs from it.
    m_loginView->refresh();
    const QRect frame = geometry();
    m_loginView->move(frame.x() + (frame.width() - m_loginView->width()) / 2, frame.y());
    m_loginView->show();
    m_loginView->raise();
    m_loginView->activateWindow();
}

void MainWindow::updateHeight()
{
    if (!m_model || !isVisible())
        return;
    m_expansion->update(this, m_model->showingSettings(), m_model->settingsCategory());
}

} // namespace sonvela
