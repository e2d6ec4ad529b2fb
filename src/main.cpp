#include "app/shell/PrepareEvalCredentialsMode.h"
#include "core/base/Version.h"
#include "ui/mainwindow/MainWindow.h"

#include <QApplication>
#include <cstring>

int main(int argc, char* argv[])
{
    // Modes that need no window run before the application object exists.
    for (int index = 1; index < argc; ++index) {
        if (std::strcmp(argv[index], "--prepare-eval-credentials") == 0) {
            QCoreApplication application(argc, argv);
            return sonvela::PrepareEvalCredentialsMode::run(sonvela::CredentialStore::defaultOptions());
        }
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Sonvela"));
    QApplication::setApplicationVersion(QString::fromLatin1(sonvela::kVersion));

    sonvela::MainWindow window;
    window.show();
    return QApplication::exec();
}
