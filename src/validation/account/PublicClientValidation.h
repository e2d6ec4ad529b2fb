#pragma once

#include "validation/harness/ValidationMode.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>

namespace sonvela {

class AccountClient;
class SonvelaBackendProvider;

// "--validate-public-client <directory> <wav>": the live acceptance run against the account service and
// the translation relay with the account signed in on this computer. It restores the account from the
// keyring, checks the recording's layout, streams the same 10 s of it through the "standard" and then
// the "advanced" relay tier, checks that each returns final subtitles and debits exactly 10,000 ms without
// touching the granted time, and restores the account again with a fresh client reading the keyring
// anew. Writes "public-client.json" (no token, no subtitle text), one line per tier and a pass line.
class PublicClientValidation {
public:
    // The services the run talks to. The mode always uses the defaults: the keyring, the account
    // service's fixed public origin and the relay at the account client's own base URL. A test may
    // point them at services of its own; nothing here is read from the environment.
    struct Services {
        // A new account client (the run makes two); default: keyring store, network transport.
        std::function<std::unique_ptr<AccountClient>()> makeAccountClient;
        // The relay's server address for that client; default: the client's base URL.
        std::function<QUrl(const AccountClient&)> relayServerURL;
        // A new relay provider (one per tier); default: the production provider.
        std::function<std::unique_ptr<SonvelaBackendProvider>()> makeProvider;
    };

    static inline const QString reportFileName = QStringLiteral("public-client.json");
    static inline const QString failurePrefix = QStringLiteral("公网客户端验收未通过：");

    static ValidationMode mode();
    static QCoro::Task<void> run(QStringList arguments);
    static QCoro::Task<void> run(QString directory, QString fixture, Services services);
    // The production services.
    static Services defaultServices();
};

} // namespace sonvela
