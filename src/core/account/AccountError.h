#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <exception>

namespace sonvela {

// The error of the account client. Its description is the sentence shown to the user, unchanged.
class AccountError : public std::exception {
public:
    enum class Kind { message, sessionExpired, connectionUnavailable, serviceUnavailable };

    static AccountError message(QString text);
    static AccountError message(QStringView text) { return message(text.toString()); }
    static AccountError sessionExpired();
    static AccountError connectionUnavailable();
    static AccountError serviceUnavailable();

    Kind kind() const { return m_kind; }
    // The carried text of `message`; empty for the other cases.
    const QString& text() const { return m_text; }
    QString description() const;
    const char* what() const noexcept override { return m_utf8.constData(); }

    bool operator==(const AccountError& other) const { return m_kind == other.m_kind && m_text == other.m_text; }

private:
    AccountError(Kind kind, QString text);

    Kind m_kind;
    QString m_text;
    QByteArray m_utf8;
};

} // namespace sonvela
