#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace sonvela {

// An error of the sound server or of libpulse, passed on unchanged: the libpulse error code and its text.
class PulseError : public std::exception {
public:
    // `code` is a libpulse error code (PA_ERR_*); the description is libpulse's text for it.
    explicit PulseError(int code);

    int code() const { return m_code; }
    QString description() const { return m_description; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    int m_code;
    QString m_description;
    QByteArray m_utf8;
};

} // namespace sonvela
