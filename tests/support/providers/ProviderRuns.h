#pragma once

#include "support/core/EventLoop.h"

#include "core/session/RealtimeProviderError.h"
#include "core/session/RealtimeTranslationProvider.h"
#include "support/core/QStringPrinter.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QString>

#include <memory>
#include <optional>
#include <ostream>

namespace sonvela::test {

struct ConnectOutcome {
    bool finished = false;
    std::optional<QString> error;
    // Events recorded by the time connect returned or threw.
    size_t eventsAtReturn = 0;
};

struct StopOutcome {
    bool finished = false;
    bool drained = false;
    double seconds = 0;
};

namespace detail {

// The recorder has the events the callbacks recorded.
template <typename Recorder>
QCoro::Task<void> runConnect(RealtimeTranslationProvider* provider, RealtimeProviderConfiguration configuration,
    RealtimeProviderCallbacks callbacks, Recorder* recorder, std::shared_ptr<ConnectOutcome> outcome)
{
    try {
        co_await provider->connect(std::move(configuration), std::move(callbacks));
    } catch (const RealtimeProviderError& error) {
        outcome->error = error.message();
    }
    outcome->eventsAtReturn = recorder->events.size();
    outcome->finished = true;
}

inline QCoro::Task<void> runStop(RealtimeTranslationProvider* provider, std::optional<double> limit,
    std::shared_ptr<StopOutcome> outcome)
{
    QElapsedTimer timer;
    timer.start();
    outcome->drained = co_await provider->stop(limit);
    outcome->seconds = static_cast<double>(timer.nsecsElapsed()) / 1.0e9;
    outcome->finished = true;
}

} // namespace detail

// Starts connect with the recorder's callbacks; the outcome fills in when it returns or throws.
template <typename Recorder>
std::shared_ptr<ConnectOutcome> startConnect(RealtimeTranslationProvider& provider,
    RealtimeProviderConfiguration configuration, Recorder& recorder)
{
    auto outcome = std::make_shared<ConnectOutcome>();
    detail::runConnect(&provider, std::move(configuration), recorder.callbacks(), &recorder, outcome);
    return outcome;
}

// Connects and runs the event loop until connect has returned or thrown; the error text, if any.
template <typename Recorder>
std::optional<QString> connectNow(RealtimeTranslationProvider& provider, RealtimeProviderConfiguration configuration,
    Recorder& recorder, int timeoutMs = 10000)
{
    auto outcome = startConnect(provider, std::move(configuration), recorder);
    if (!runUntil([&] { return outcome->finished; }, timeoutMs))
        return QStringLiteral("connect did not finish");
    return outcome->error;
}

inline std::shared_ptr<StopOutcome> startStop(RealtimeTranslationProvider& provider, std::optional<double> limit)
{
    auto outcome = std::make_shared<StopOutcome>();
    detail::runStop(&provider, limit, outcome);
    return outcome;
}

} // namespace sonvela::test
