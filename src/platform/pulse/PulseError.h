#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace sonvela {

// An error of the sound server or of libpulse: the libpulse error code, the sentence shown to the user
// and libpulse's own (English) text for the developer's log. The common connection failures (no server,
// connection refused or cut, time-out, access denied) are described in Chinese; any other code keeps
// libpulse's text as its description.
class PulseError : public std::exception {
public:
    // `code` is a libpulse error code (PA_ERR_*).
    explicit PulseError(int code);

    int code() const { return m_code; }
    // What the user is shown; what() gives it in UTF-8.
    QString description() const { return m_description; }
    // libpulse's text for the code, for standard error.
    QString rawText() const { return m_rawText; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    int m_code;
    QString m_rawText;
    QString m_description;
    QByteArray m_utf8;
};

} // namespace sonvela
