/*
 * Collects the sentences of passed checks and turns a failing check into the mode's own exception,
 * made by the factory chosen at construction; check, fail and waitUntil all throw through it, and
 * toJson hands the list to a report in pass order.
 */
#include "validation/harness/ValidationChecks.h"

#include "core/async/AsyncWait.h"
#include "core/base/CredentialError.h"
#include "core/base/Uptime.h"
#include "validation/harness/ValidationFailure.h"

namespace sonvela {

ValidationChecks::ErrorFactory ValidationChecks::credentialErrors()
{
    return [](const QString& sentence) { return std::make_exception_ptr(CredentialError::message(sentence)); };
}

ValidationChecks::ErrorFactory ValidationChecks::failuresOf(const QString& domain, int code)
{
    return [domain, code](const QString& sentence) {
        return std::make_exception_ptr(ValidationFailure(domain, code, sentence));
    };
}

ValidationChecks::ValidationChecks(ErrorFactory makeError)
    : m_makeError(std::move(makeError))
{
}

void ValidationChecks::check(bool condition, const QString& sentence)
{
    // fail never returns, so the sentence is appended only when the condition holds.
    if (!condition)
        fail(sentence);
    m_passed.append(sentence);
}

void ValidationChecks::fail(const QString& sentence) const
{
    std::rethrow_exception(m_makeError(sentence));
}

QCoro::Task<void> ValidationChecks::waitUntil(std::function<bool()> condition, double timeoutSeconds, QString sentence,
    QString timeoutSentence, double pollSeconds, CancellationToken token)
{
    const double deadline = systemUptime() + timeoutSeconds;
    // The condition is tested before cancellation and the deadline on each round, so one that
    // already holds passes even with a zero time-out or a cancelled token.
    while (!condition()) {
        if (token.isCancelled())
            throw ValidationFailure::cancellation();
        if (systemUptime() >= deadline)
            fail(timeoutSentence);
        co_await sleepFor(pollSeconds, token);
    }
    m_passed.append(sentence);
}

QJsonArray ValidationChecks::toJson() const
{
    return QJsonArray::fromStringList(m_passed);
}

} // namespace sonvela
