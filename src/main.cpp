#include "ui/mainwindow/MainWindow.h"
#include "core/base/Version.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Sonvela"));
    QApplication::setApplicationVersion(QString::fromLatin1(sonvela::kVersion));

    sonvela::MainWindow window;
    window.show();
    return QApplication::exec();
}
