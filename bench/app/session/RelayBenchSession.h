#pragma once

// A relay session in the benchmark's own process: the model with the real capture of the sound server,
// the session controller with its local voice monitor, and providers from `providerFactory` talking to
// a loopback relay, for a fixed English source and a signed-in account with time left.

#include "app/model/AppModel.h"
#include "app/session/SessionController.h"
#include "core/base/PreferenceStore.h"
#include "platform/pulse/AudioCapture.h"
#include "support/account/AccountTestSupport.h"
#include "support/core/DeterministicTypesetter.h"
#include "support/core/VoiceTestSupport.h"
#include "support/model/ScriptedSourceProbe.h"
#include "support/relay/LoopbackRelayServer.h"
#include "support/session/ScriptedAccount.h"

#include <QTemporaryDir>

#include <memory>

namespace sonvela::test {

class RelayBenchSession {
public:
    explicit RelayBenchSession(ProviderFactory providerFactory)
    {
        relay.setStartReply({ RelayAction::ready() });
        AppModel::Options modelOptions;
        modelOptions.preferences = std::make_shared<PreferenceStore>(m_directory.filePath(QStringLiteral("preferences.json")));
        modelOptions.sourceProbe = std::make_shared<ScriptedSourceProbe>();
        modelOptions.typesetter = std::make_shared<DeterministicTypesetter>();
        modelOptions.accountTokenStore = std::make_shared<MemoryTokenStore>();
        modelOptions.captureFactory = [] { return std::make_shared<AudioCapture>(); };
        modelOptions.providerFactory = std::move(providerFactory);
        model = std::make_unique<AppModel>(std::move(modelOptions));
        model->setAccountRestoring(false);
        model->setProvider(RealtimeProviderID::sonvela);
        model->setSourceLanguage(SourceLanguage::english);

        auto account = std::make_shared<ScriptedAccount>();
        account->base = relay.serverURL();
        SessionController::Options options;
        options.account = account;
        options.voiceRuntimeURL = QUrl::fromLocalFile(bundledRuntimePath());
        options.voiceModelURL = QUrl::fromLocalFile(bundledModelPath());
        controller = std::make_unique<SessionController>(model.get(), std::move(options));
    }

private:
    QTemporaryDir m_directory;

public:
    LoopbackRelayServer relay;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<SessionController> controller;
};

} // namespace sonvela::test
