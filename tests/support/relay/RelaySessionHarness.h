#pragma once

#include "core/providers/relay/SonvelaBackendProvider.h"
#include "support/relay/LoopbackRelayServer.h"
#include "support/session/SessionHarness.h"

#include <memory>

namespace sonvela::test {

// A signed-in account with time left whose relay is the loopback relay.
class LoopbackRelayAccount final : public SessionAccountFlow {
public:
    explicit LoopbackRelayAccount(QUrl relay)
        : m_relay(std::move(relay))
    {
    }
    bool accountReady() const override { return true; }
    QCoro::Task<void> updateMe(CancellationToken) override { co_return; }
    void syncAccountState() override { }
    std::optional<int64_t> availableMs() const override { return 3'600'000; }
    QCoro::Task<void> refreshAccountBalance() override { co_return; }
    QCoro::Task<QString> validAccessToken(CancellationToken) override
    {
        const QString token = QStringLiteral("loopback-access-token");
        co_return token;
    }
    QUrl baseURL() const override { return m_relay; }

private:
    QUrl m_relay;
};

// A relay session over the scripted capture, whose provider is the real relay client talking to a
// loopback relay. Link the session and relay test support to use it.
class RelaySessionHarness {
public:
    static constexpr qsizetype packetBytes = 3200; // 100 ms

    RelaySessionHarness()
        : harness(RealtimeProviderID::sonvela,
              [this](SessionController::Options& options) { options.account = account; })
    {
        harness.model->session().providerFactory = [](RealtimeProviderID, const QString&) {
            return std::make_shared<SonvelaBackendProvider>();
        };
        harness.model->setSourceLanguage(SourceLanguage::english);
    }

    // One packet captured a tenth of a second after the previous one.
    void capture(double level)
    {
        harness.advance(0.1);
        harness.deliver(packetBytes, level);
    }

    // Whether the session has a connected provider on server connection `index`.
    bool connectedOn(int index)
    {
        return runUntil([this, index] {
            return harness.model->session().translator != nullptr && relay.connectionCount() == index + 1;
        }, 10000);
    }

    // Whether server connection `index` has received at least `bytes` of audio.
    bool received(int index, qsizetype bytes)
    {
        return runUntil([this, index, bytes] {
            return relay.check([bytes](const RelayConnectionRecord& record) { return record.audio.size() >= bytes; }, index);
        }, 10000);
    }

    // Whether the model's list of final captions has reached `count` entries.
    bool captionsShown(qsizetype count)
    {
        return runUntil([this, count] { return harness.model->subtitleHistory().size() >= count; }, 10000);
    }

    // Declared first: the session, and the providers it holds, go before the relay.
    LoopbackRelayServer relay;
    std::shared_ptr<LoopbackRelayAccount> account = std::make_shared<LoopbackRelayAccount>(relay.serverURL());
    SessionHarness harness;
};

} // namespace sonvela::test
