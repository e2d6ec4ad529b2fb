// A process that owns a credential save stuck in the broker and then ends, as the application does when it
// quits during one: the client's tests watch what becomes of the broker. Arguments: the broker's folder and
// its digest. It starts the save at once and quits when its standard input ends; the save and the broker
// get far longer than that.

#include "app/model/CredentialSaver.h"
#include "platform/broker/CredentialStore.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

using namespace sonvela;

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 3)
        return 2;
    // Left open across an exec, as some libraries leave theirs: the broker must not get it.
    if (::open("/dev/null", O_RDONLY) < 0)
        return 3;

    CredentialStore::Options options;
    options.folder = QString::fromLocal8Bit(argv[1]);
    options.expectedDigest = QByteArray(argv[2]);
    options.timeoutSeconds = 600;
    // Quitting does not give the save up: it is left to the exit bound.
    CredentialSaver saver([options](const TencentCredentials& credentials) { CredentialStore::save(credentials, options); }, 600);
    [](CredentialSaver& saver) -> QCoro::Task<void> {
        // Named: g++ 12 destroys a temporary of a co_await expression twice.
        const TencentCredentials credentials { "1250000000", "AKID", "secret" };
        try {
            co_await saver.save(credentials);
        } catch (const CredentialError&) {
        }
    }(saver);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&input] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    return QCoreApplication::exec();
}
