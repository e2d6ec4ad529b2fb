#pragma once

#include "core/async/CancellationToken.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>

namespace sonvela {

// The ordered list of a mode's passed checks. A check is one sentence tied to a condition: when the
// condition holds the sentence is appended (a check made once per file, row or window appends it once
// per item); when it does not, the mode ends at once with the mode's own error carrying the sentence.
class ValidationChecks {
public:
    // Makes the mode's error from a sentence: CredentialError for the application-model modes, a
    // ValidationFailure of the mode's domain for the others.
    using ErrorFactory = std::function<std::exception_ptr(const QString& sentence)>;

    // The two kinds of mode error: CredentialError carrying the sentence (the application-model modes),
    // or a ValidationFailure of the mode's domain with the given code.
    static ErrorFactory credentialErrors();
    static ErrorFactory failuresOf(const QString& domain, int code = 1);

    explicit ValidationChecks(ErrorFactory makeError);

    // Appends the sentence when the condition holds; otherwise throws the mode's error with it.
    void check(bool condition, const QString& sentence);
    // Throws the mode's error with the sentence (a failure found without a condition to test).
    [[noreturn]] void fail(const QString& sentence) const;

    // Polls the condition on the main thread every `pollSeconds` (the event loop runs between polls)
    // until it holds, then appends the sentence; when `timeoutSeconds` pass first, fails with the
    // time-out sentence. A cancelled token ends the wait with ValidationFailure::cancellation().
    QCoro::Task<void> waitUntil(std::function<bool()> condition, double timeoutSeconds, QString sentence,
        QString timeoutSentence, double pollSeconds = 0.01, CancellationToken token = {});

    const QStringList& passed() const { return m_passed; }
    int count() const { return static_cast<int>(m_passed.size()); }
    // The "checks" entry of a report: the passed sentences in the order they passed.
    QJsonArray toJson() const;

private:
    ErrorFactory m_makeError;
    QStringList m_passed;
};

} // namespace sonvela
