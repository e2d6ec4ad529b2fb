#include "app/model/AppModel.h"
#include "app/shell/PrepareEvalCredentialsMode.h"
#include "core/base/PreferenceStore.h"
#include "core/base/Version.h"
#include "platform/pulse/PulseSourceProbe.h"
#include "platform/secrets/AccountKeychain.h"
#include "platform/text/QtTextTypesetter.h"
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

    sonvela::AppModel::Options options;
    options.preferences = sonvela::PreferenceStore::standard();
    options.sourceProbe = std::make_shared<sonvela::PulseSourceProbe>();
    options.typesetter = std::make_shared<sonvela::QtTextTypesetter>();
    options.accountTokenStore = std::make_shared<sonvela::AccountKeychain>();
    const std::unique_ptr<sonvela::AppModel> model = sonvela::AppModel::create(std::move(options));
    sonvela::MainWindow window(model.get());
    window.show();
    return QApplication::exec();
}
