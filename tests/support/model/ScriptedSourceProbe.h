#pragma once

#include "core/capture/AudioSourceProbe.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>

#include <exception>
#include <memory>
#include <vector>

namespace sonvela::test {

// An audio-source probe that answers what the test sets: an inventory, or an error to throw. While
// `holding` is set, calls wait until release() lets every waiting call answer.
class ScriptedSourceProbe : public AudioSourceProbe {
public:
    AudioSourceInventory inventory;
    std::exception_ptr error;
    bool holding = false;
    int calls = 0;

    QCoro::Task<AudioSourceInventory> listSources() override
    {
        ++calls;
        if (holding) {
            auto gate = std::make_shared<QPromise<void>>();
            gate->start();
            m_waiting.push_back(gate);
            co_await gate->future();
        }
        if (error)
            std::rethrow_exception(error);
        co_return inventory;
    }

    void release()
    {
        for (const auto& gate : std::exchange(m_waiting, {}))
            gate->finish();
    }

private:
    std::vector<std::shared_ptr<QPromise<void>>> m_waiting;
};

} // namespace sonvela::test
