#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace sonvela {

// The error of a validation mode that has a domain of its own ("NativeValidation", "HealthValidation",
// "HealthRecording", ...): a domain, a code and the description the failure line shows. what() is the
// description in UTF-8, so the dispatch can show any such error without knowing its type.
class ValidationFailure : public std::exception {
public:
    ValidationFailure(QString domain, int code, QString description);

    // A run ended by the cancellation of its task during a wait.
    static ValidationFailure cancellation();
    bool isCancellation() const;
    // A system call's error: domain "NSPOSIXErrorDomain", the error number and its text.
    static ValidationFailure systemError(int code);
    // An error that has only a domain and a code, with the platform's generic description naming both.
    static ValidationFailure withoutDescription(const QString& domain, int code);

    const QString& domain() const { return m_domain; }
    int code() const { return m_code; }
    const QString& errorDescription() const { return m_description; }
    const char* what() const noexcept override { return m_utf8.constData(); }

    friend bool operator==(const ValidationFailure& a, const ValidationFailure& b)
    {
        return a.m_domain == b.m_domain && a.m_code == b.m_code && a.m_description == b.m_description;
    }

private:
    QString m_domain;
    int m_code = 0;
    QString m_description;
    QByteArray m_utf8;
};

} // namespace sonvela
