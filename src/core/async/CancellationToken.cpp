/*
 * Implements a flag shared by all copies of a token, since they point at one State. Callbacks are
 * kept in a map keyed by rising ids, so they run in registration order.
 */
#include "core/async/CancellationToken.h"

namespace sonvela {

CancellationToken::CancellationToken()
    : m_state(std::make_shared<State>())
{
}

bool CancellationToken::isCancelled() const
{
    return m_state->cancelled;
}

void CancellationToken::cancel()
{
    if (m_state->cancelled)
        return;
    m_state->cancelled = true;
    // Callbacks may register or remove others; run a detached copy.
    std::map<int, std::function<void()>> callbacks = std::move(m_state->callbacks);
    m_state->callbacks.clear();
    for (auto& [id, fn] : callbacks)
        fn();
}

int CancellationToken::onCancel(std::function<void()> fn)
{
    if (m_state->cancelled) {
        fn();
        // Returns 0 for a callback that has already run. Ids start at 1, so removing 0 erases
        // nothing.
        return 0;
    }
    const int id = m_state->nextID++;
    m_state->callbacks.emplace(id, std::move(fn));
    return id;
}

void CancellationToken::removeOnCancel(int id)
{
    m_state->callbacks.erase(id);
}

} // namespace sonvela
