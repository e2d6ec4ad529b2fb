#pragma once

#include <QByteArray>
#include <QString>
#include <exception>
#include <optional>

namespace sonvela {

// Why audio capture cannot start. The description is the sentence shown to the user.
class CaptureError : public std::exception {
public:
    enum class Kind {
        unexpectedAudioFormat, // carries a detail string; not raised by AudioCapture itself
        permissionDenied, // the sound server refuses this client
        noDisplay, // nothing to capture from (no output device), or start() before selectSource()
        noChrome, // the browser is not running for this user
    };

    static CaptureError unexpectedAudioFormat(QString detail);
    static CaptureError permissionDenied();
    static CaptureError noDisplay();
    static CaptureError noChrome();

    Kind kind() const { return m_kind; }
    // The detail of `unexpectedAudioFormat`; empty for the other kinds.
    const QString& detail() const { return m_detail; }

    QString errorDescription() const;
    // The error has no failure reason, recovery suggestion or help anchor of its own.
    std::optional<QString> failureReason() const { return std::nullopt; }
    std::optional<QString> recoverySuggestion() const { return std::nullopt; }
    std::optional<QString> helpAnchor() const { return std::nullopt; }

    const char* what() const noexcept override { return m_utf8.constData(); }

    friend bool operator==(const CaptureError& a, const CaptureError& b)
    {
        return a.m_kind == b.m_kind && a.m_detail == b.m_detail;
    }

private:
    CaptureError(Kind kind, QString detail);

    Kind m_kind;
    QString m_detail;
    QByteArray m_utf8;
};

} // namespace sonvela
