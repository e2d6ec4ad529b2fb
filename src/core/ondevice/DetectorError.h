/*
 * Defines the exception for on-device language detection that cannot decide. It can only be made
 * through its four factories, because the constructor is private. Only the unsupported case
 * carries a locale identifier. Two errors are equal when their kind and identifier match; the
 * stored UTF-8 text is derived from these two and is not compared.
 */
#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace sonvela {

// Why on-device language detection cannot decide. The description is the sentence shown to the user.
class DetectorError : public std::exception {
public:
    enum class Kind { unsupported, unavailable, incompatibleAudioFormat, uncertain };

    // `unsupported` carries the locale identifier ("ja-JP").
    static DetectorError unsupported(QString localeIdentifier) { return DetectorError(Kind::unsupported, std::move(localeIdentifier)); }
    static DetectorError unavailable() { return DetectorError(Kind::unavailable, {}); }
    static DetectorError incompatibleAudioFormat() { return DetectorError(Kind::incompatibleAudioFormat, {}); }
    static DetectorError uncertain() { return DetectorError(Kind::uncertain, {}); }

    Kind kind() const { return m_kind; }
    const QString& localeIdentifier() const { return m_localeIdentifier; }
    QString errorDescription() const;
    // The pointer stays valid while the error exists, since it points into m_utf8.
    const char* what() const noexcept override { return m_utf8.constData(); }

    friend bool operator==(const DetectorError& a, const DetectorError& b)
    {
        return a.m_kind == b.m_kind && a.m_localeIdentifier == b.m_localeIdentifier;
    }

private:
    DetectorError(Kind kind, QString localeIdentifier);

    Kind m_kind;
    QString m_localeIdentifier;
    QByteArray m_utf8;
};

} // namespace sonvela
