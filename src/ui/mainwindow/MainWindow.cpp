#include "ui/mainwindow/MainWindow.h"

#include "app/model/AppModel.h"
#include "platform/desktop/ReducedMotionSetting.h"
#include "ui/mainwindow/ContentView.h"
#include "ui/mainwindow/MainWindowExpansion.h"
#include "ui/mainwindow/MainWindowLayout.h"
#include "ui/mainwindow/MainWindowStyle.h"

#include <QTimer>

namespace sonvela {

MainWindow::MainWindow(AppModel* model, Options options, QWidget* parent)
    : QMainWindow(parent)
    , m_model(model)
{
    if (!options.reducedMotion)
        options.reducedMotion = ReducedMotionSetting::desktop();
    m_content = new ContentView(model, std::move(options.session), options.reducedMotion, this);
    m_expansion = std::make_unique<MainWindowExpansion>(options.reducedMotion);
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Quillory"));
    setCentralWidget(m_content);
    setMinimumSize(MainWindowLayout::width, MainWindowLayout::minimumContentHeight);
    resize(MainWindowLayout::width, MainWindowLayout::contentHeight(model->showingSettings(), model->settingsCategory()));

    connect(model, &AppModel::showingSettingsChanged, this, &MainWindow::updateHeight);
    connect(model, &AppModel::settingsCategoryChanged, this, &MainWindow::updateHeight);
    connect(model, &AppModel::appearanceChanged, this, &MainWindow::applyAppearance);
    applyAppearance();
}

MainWindow::~MainWindow() = default;

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // The window system places the window first; its first height follows on the next turn.
    QTimer::singleShot(0, this, &MainWindow::updateHeight);
}

void MainWindow::updateHeight()
{
    if (!m_model || !isVisible())
        return;
    m_expansion->update(this, m_model->showingSettings(), m_model->settingsCategory());
}

void MainWindow::applyAppearance()
{
    if (!m_model)
        return;
    setPalette(MainWindowStyle::palette(m_model->appearance()));
}

} // namespace sonvela
