#include "ui/mainwindow/MainWindow.h"

namespace sonvela {

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Sonvela"));
    resize(520, 640);
}

} // namespace sonvela
