#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace sonvela {

// A failure reported by an on-device speech or translation engine, passed on to the caller unchanged.
// The description is the engine's own sentence.
class OnDeviceEngineError : public std::exception {
public:
    explicit OnDeviceEngineError(QString description)
        : m_description(std::move(description))
        , m_utf8(m_description.toUtf8())
    {
    }

    const QString& errorDescription() const { return m_description; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_description;
    QByteArray m_utf8;
};

// The user-facing description of any error the on-device sessions report: every error type of theirs
// carries its description as UTF-8 in what().
QString onDeviceErrorDescription(const std::exception_ptr& error);

} // namespace sonvela
