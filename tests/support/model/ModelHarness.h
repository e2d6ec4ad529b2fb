#pragma once

#include "app/model/AppModel.h"
#include "core/base/PreferenceStore.h"
#include "support/account/AccountTestSupport.h"
#include "support/core/DeterministicTypesetter.h"
#include "support/model/ScriptedSourceProbe.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>

namespace sonvela::test {

// A model over a preference file in a temporary folder, with a scripted source probe.
class ModelHarness {
public:
    ModelHarness()
        : m_path(m_directory.filePath(QStringLiteral("Sonvela/preferences.json")))
    {
    }

    const QString& path() const { return m_path; }
    std::shared_ptr<ScriptedSourceProbe> probe = std::make_shared<ScriptedSourceProbe>();
    // The refresh-token store of the model's own account client.
    std::shared_ptr<MemoryTokenStore> tokenStore = std::make_shared<MemoryTokenStore>();
    // When set, the model's account client (tokenStore is then unused).
    std::shared_ptr<AccountClient> account;
    // When set, the model's wait between restore attempts.
    std::function<QCoro::Task<WaitOutcome>(double, CancellationToken)> retrySleep;

    // A store over the test's file, as a new start of the application would read it.
    std::shared_ptr<PreferenceStore> openStore() const { return std::make_shared<PreferenceStore>(m_path); }

    // The options of a model over the test's file, probe and account.
    AppModel::Options options(bool displayValidation = false, std::shared_ptr<PreferenceStore> store = nullptr) const
    {
        AppModel::Options options;
        options.preferences = store ? std::move(store) : openStore();
        options.sourceProbe = probe;
        options.typesetter = std::make_shared<DeterministicTypesetter>();
        options.displayValidation = displayValidation;
        options.accountTokenStore = tokenStore;
        options.account = account;
        options.accountRetrySleep = retrySleep;
        return options;
    }

    // A model with its initial values, before any start-up step.
    std::unique_ptr<AppModel> makeModel(bool displayValidation = false,
        std::shared_ptr<PreferenceStore> store = nullptr) const
    {
        return std::make_unique<AppModel>(options(displayValidation, std::move(store)));
    }

    // The object in the file, read from disk.
    QJsonObject fileContents() const
    {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

private:
    QTemporaryDir m_directory;
    QString m_path;
};

} // namespace sonvela::test
