#pragma once

#include <QString>
#include <QStringView>

namespace sonvela {

// History owner keys: "local" for sessions that belong to no account, or the lower-case hexadecimal
// SHA-256 of the signed-in e-mail address. A key names a folder, so only these two forms are valid.
class SubtitleHistoryOwner {
public:
    static constexpr QStringView local = u"local";

    // "local", or exactly 64 characters each 0-9 or a-f.
    static bool isValidKey(QStringView key);
    // The key of an account: SHA-256 of the UTF-8 address trimmed of white space and line breaks and
    // lower-cased, as 64 lower-case hexadecimal digits.
    static QString keyForEmail(const QString& email);
};

} // namespace sonvela
