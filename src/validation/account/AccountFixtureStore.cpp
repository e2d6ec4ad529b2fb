/*
 * Implements the in-memory refresh-token store: each method takes the same mutex, so the client's
 * store thread and the main-thread scenario never see a half-written token or count.
 */
#include "validation/account/AccountFixtureStore.h"

namespace sonvela::AccountSessionValidation {

std::optional<QString> MemoryStore::load()
{
    const std::lock_guard guard(m_lock);
    return m_token;
}

void MemoryStore::save(const QString& token)
{
    const std::lock_guard guard(m_lock);
    m_token = token;
}

void MemoryStore::remove() noexcept
{
    const std::lock_guard guard(m_lock);
    // The count grows on every call, even with nothing stored, so a repeated delete still shows in
    // deletes().
    ++m_deletes;
    m_token.reset();
}

std::optional<QString> MemoryStore::token() const
{
    const std::lock_guard guard(m_lock);
    return m_token;
}

void MemoryStore::setToken(std::optional<QString> token)
{
    const std::lock_guard guard(m_lock);
    m_token = std::move(token);
}

int64_t MemoryStore::deletes() const
{
    const std::lock_guard guard(m_lock);
    return m_deletes;
}

} // namespace sonvela::AccountSessionValidation
