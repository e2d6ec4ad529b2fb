#pragma once

#include "core/async/AsyncWait.h"
#include "core/async/CancellationToken.h"

#include <QCoroTask>
#include <QtGlobal>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

namespace sonvela {

// A bounded FIFO hand-over from producers to one consumer coroutine: at most `capacity` items wait to be
// received. When that many wait, a further item is refused and the waiting ones stay. An item sent while
// the consumer is suspended in receive() goes straight to it and does not count as waiting. Main thread
// only.
template <typename T>
class AsyncChannel {
public:
    // How a consumer suspended in receive() takes an item handed straight to it: on a later pass of the
    // event loop, or within trySend, which then returns once the consumer has suspended again (or
    // ended), and the consumer may have destroyed the channel and the sender's objects meanwhile.
    enum class HandOver { fromEventLoop, withinSend };

    explicit AsyncChannel(qsizetype capacity, HandOver handOver = HandOver::fromEventLoop)
        : m_capacity(capacity)
        , m_handOver(handOver)
    {
    }
    AsyncChannel(const AsyncChannel&) = delete;
    AsyncChannel& operator=(const AsyncChannel&) = delete;

    // False when the channel is full or closed (the item is not kept).
    bool trySend(T item)
    {
        if (m_closed)
            return false;
        const bool consumerSuspended = m_wake && !m_wake->isFired();
        if (consumerSuspended && !m_handedOver && m_waiting.empty()) {
            m_handedOver = std::move(item);
            if (m_handOver == HandOver::withinSend) {
                // The event is held here: the consumer lets go of it, and maybe of the channel, meanwhile.
                const std::shared_ptr<AsyncEvent> wake = m_wake;
                wake->fireWithin();
            } else {
                m_wake->fire();
            }
            return true;
        }
        if (waitingCount() >= m_capacity)
            return false;
        m_waiting.push_back(std::move(item));
        if (m_wake)
            m_wake->fire();
        return true;
    }

    // No further item can enter; items already in the channel are still received.
    void close()
    {
        m_closed = true;
        if (m_wake)
            m_wake->fire();
    }

    // Closes the channel and drops the items it holds.
    void closeAndDiscard()
    {
        m_waiting.clear();
        m_handedOver.reset();
        close();
    }

    // The next item in order; nothing once the channel is closed and empty, or when the token is
    // cancelled. Keep the channel alive (shared_ptr) while awaiting.
    QCoro::Task<std::optional<T>> receive(CancellationToken token)
    {
        for (;;) {
            if (token.isCancelled())
                co_return std::nullopt;
            if (m_handedOver) {
                std::optional<T> item = std::move(m_handedOver);
                m_handedOver.reset();
                co_return item;
            }
            if (!m_waiting.empty()) {
                std::optional<T> item = std::move(m_waiting.front());
                m_waiting.pop_front();
                co_return item;
            }
            if (m_closed)
                co_return std::nullopt;

            auto wake = std::make_shared<AsyncEvent>();
            m_wake = wake;
            const WaitOutcome outcome = co_await wake->wait(token, std::nullopt);
            if (m_wake == wake)
                m_wake.reset();
            if (outcome == WaitOutcome::cancelled)
                co_return std::nullopt;
        }
    }

    // Items sent and not yet received, the one handed to a suspended consumer excluded.
    qsizetype waitingCount() const { return static_cast<qsizetype>(m_waiting.size()); }
    qsizetype capacity() const { return m_capacity; }
    bool isClosed() const { return m_closed; }

private:
    qsizetype m_capacity;
    HandOver m_handOver;
    bool m_closed = false;
    std::deque<T> m_waiting;
    // An item handed to the suspended consumer, taken when it resumes.
    std::optional<T> m_handedOver;
    // Set while the consumer is suspended in receive().
    std::shared_ptr<AsyncEvent> m_wake;
};

} // namespace sonvela
