/*
 * Checks owner keys and derives an account's key by hashing its trimmed, lower-cased UTF-8 e-mail
 * address with SHA-256.
 */
#include "core/history/SubtitleHistoryOwner.h"

#include <QCryptographicHash>

namespace sonvela {

bool SubtitleHistoryOwner::isValidKey(QStringView key)
{
    if (key == local)
        return true;
    // Upper-case hexadecimal fails the loop below, so only the lower-case form that toHex produces
    // is accepted.
    if (key.size() != 64)
        return false;
    for (const QChar character : key) {
        const char16_t c = character.unicode();
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return true;
}

QString SubtitleHistoryOwner::keyForEmail(const QString& email)
{
    const QByteArray address = email.trimmed().toLower().toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(address, QCryptographicHash::Sha256).toHex());
}

} // namespace sonvela
