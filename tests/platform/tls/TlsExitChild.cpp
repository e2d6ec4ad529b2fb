// A process that ends as the application does after an HTTPS request: a QNetworkAccessManager fetches a
// page over TLS (in the manager's own thread) from a server of this process on 127.0.0.1 with the loopback
// certificate of the fixtures, then the manager goes and main returns. With the argument "install" it
// first installs what main installs. At exit it writes whether OpenSSL's state is still there: "OpenSSL at
// exit: valid", or "OpenSSL at exit: cleaned up" when OpenSSL's own exit handler has freed it. The
// answer's status line comes first ("answer: 200 ok"). Exit status 2 when a step fails.

#include "platform/tls/TlsLibraryLifetime.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace sonvela;

namespace {

// Registered before anything initialises OpenSSL, so it runs after OpenSSL's exit handler when there is
// one. Once that handler has run, OpenSSL refuses to be initialised again.
void reportOpenSslAtExit()
{
    const bool valid = OPENSSL_init_crypto(0, nullptr) == 1;
    std::printf("OpenSSL at exit: %s\n", valid ? "valid" : "cleaned up");
    std::fflush(stdout);
}

QSslConfiguration serverConfiguration()
{
    QFile certificate(QStringLiteral(SONVELA_FIXTURES_DIR "/loopback-relay-tls/certificate.pem"));
    QFile key(QStringLiteral(SONVELA_FIXTURES_DIR "/loopback-relay-tls/key.pem"));
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    if (certificate.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly)) {
        configuration.setLocalCertificate(QSslCertificate(&certificate, QSsl::Pem));
        configuration.setPrivateKey(QSslKey(&key, QSsl::Rsa, QSsl::Pem));
    }
    return configuration;
}

} // namespace

int main(int argc, char** argv)
{
    std::atexit(reportOpenSslAtExit);
    if (argc > 1 && std::strcmp(argv[1], "install") == 0)
        TlsLibraryLifetime::install();
    QCoreApplication application(argc, argv);

    const QSslConfiguration configuration = serverConfiguration();
    if (configuration.localCertificate().isNull() || configuration.privateKey().isNull())
        return 2;
    QSslServer server;
    server.setSslConfiguration(configuration);
    QObject::connect(&server, &QSslServer::pendingConnectionAvailable, &server, [&server] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                if (!socket->readAll().contains("\r\n\r\n"))
                    return;
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
                socket->disconnectFromHost();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    if (!server.listen(QHostAddress::LocalHost))
        return 2;

    auto manager = std::make_unique<QNetworkAccessManager>();
    QNetworkRequest request(QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(server.serverPort())));
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    trusting.setCaCertificates({ configuration.localCertificate() });
    request.setSslConfiguration(trusting);
    QNetworkReply* reply = manager->get(request);
    QObject::connect(reply, &QNetworkReply::finished, &application, &QCoreApplication::quit);
    QTimer::singleShot(20000, &application, [] { QCoreApplication::exit(2); });
    if (QCoreApplication::exec() != 0 || reply->error() != QNetworkReply::NoError)
        return 2;
    std::printf("answer: %d %s\n", reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
        reply->readAll().constData());
    std::fflush(stdout);
    delete reply;
    manager.reset();
    return 0;
}
