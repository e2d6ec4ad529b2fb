#pragma once

#include "platform/broker/CredentialStore.h"

#include <QString>

namespace sonvela {

// The command-line mode that asks the credential broker to store the credentials of automated tests.
// Runs synchronously before any window exists; takes no instance lock and creates no model.
class PrepareEvalCredentialsMode {
public:
    static inline const QString successLine = QStringLiteral("自动测试凭证已保存到独立的钥匙串条目。");
    static inline const QString failurePrefix = QStringLiteral("自动测试凭证准备失败：");

    // Runs the broker command and writes the success line to standard output; throws the broker
    // client's error (or the launch failure) when the broker fails or answers with a non-zero status.
    static void perform(const CredentialStore::Options& options);

    // perform, returning 0; or, when it throws, writes the failure prefix and the error's description
    // to standard error (one write) and returns 1.
    static int run(const CredentialStore::Options& options);
};

} // namespace sonvela
