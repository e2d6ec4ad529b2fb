#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace sonvela {

// A one-message failure: the credential broker's, and the command-line and validation modes' own.
// The description is the carried sentence.
class CredentialError : public std::exception {
public:
    static CredentialError message(QString text) { return CredentialError(std::move(text)); }

    const QString& errorDescription() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

    friend bool operator==(const CredentialError& a, const CredentialError& b) { return a.m_message == b.m_message; }

private:
    explicit CredentialError(QString text)
        : m_message(std::move(text))
        , m_utf8(m_message.toUtf8())
    {
    }

    QString m_message;
    QByteArray m_utf8;
};

} // namespace sonvela
