#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace sonvela {

// The provider error: one case, `unsupportedConfiguration`, whose message is a complete Chinese sentence
// for the user; its description is the message itself.
class RealtimeProviderError : public std::exception {
public:
    enum class Kind { unsupportedConfiguration };

    static RealtimeProviderError unsupportedConfiguration(QString message)
    {
        return RealtimeProviderError(std::move(message));
    }

    Kind kind() const { return Kind::unsupportedConfiguration; }
    const QString& message() const { return m_message; }
    QString description() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    explicit RealtimeProviderError(QString message)
        : m_message(std::move(message))
        , m_utf8(m_message.toUtf8())
    {
    }

    QString m_message;
    QByteArray m_utf8;
};

} // namespace sonvela
