#pragma once

#include <QString>
#include <exception>

namespace sonvela {

// A failure of the Tencent client whose text is composed where it happens; its description is the
// message itself.
class TranslationFailure : public std::exception {
public:
    explicit TranslationFailure(QString message)
        : m_message(std::move(message))
        , m_utf8(m_message.toUtf8())
    {
    }

    // Throws a failure whose text is `message`.
    [[noreturn]] static void raise(QStringView message) { throw TranslationFailure(message.toString()); }

    const QString& message() const { return m_message; }
    QString description() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

} // namespace sonvela
