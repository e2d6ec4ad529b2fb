/*
 * Constructs account errors by kind and maps each kind to the sentence shown to the user; only the
 * message kind carries its own text.
 */
#include "core/account/AccountError.h"

#include "core/account/AccountMessages.h"

namespace sonvela {

// what() hands out a pointer into m_utf8, so the description is encoded once here; m_kind and
// m_text are declared earlier, so description() sees them set.
AccountError::AccountError(Kind kind, QString text)
    : m_kind(kind)
    , m_text(std::move(text))
    , m_utf8(description().toUtf8())
{
}

AccountError AccountError::message(QString text)
{
    return AccountError(Kind::message, std::move(text));
}

AccountError AccountError::sessionExpired()
{
    return AccountError(Kind::sessionExpired, QString());
}

AccountError AccountError::connectionUnavailable()
{
    return AccountError(Kind::connectionUnavailable, QString());
}

AccountError AccountError::serviceUnavailable()
{
    return AccountError(Kind::serviceUnavailable, QString());
}

QString AccountError::description() const
{
    switch (m_kind) {
    case Kind::message:
        return m_text;
    case Kind::sessionExpired:
        return AccountMessages::sessionExpired.toString();
    case Kind::connectionUnavailable:
        return AccountMessages::connectionUnavailable.toString();
    case Kind::serviceUnavailable:
        return AccountMessages::serviceUnavailable.toString();
    }
    // For a value outside the enumerators, the carried text is used.
    return m_text;
}

} // namespace sonvela
