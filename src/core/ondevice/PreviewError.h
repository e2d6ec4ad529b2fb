#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace sonvela {

// Why the early preview cannot start. The description is the sentence shown to the user.
class PreviewError : public std::exception {
public:
    enum class Kind { unsupported, speechAssetMissing, translationAssetMissing, audioFormat };

    explicit PreviewError(Kind kind);

    Kind kind() const { return m_kind; }
    QString errorDescription() const;
    const char* what() const noexcept override { return m_utf8.constData(); }

    friend bool operator==(const PreviewError& a, const PreviewError& b) { return a.m_kind == b.m_kind; }

private:
    Kind m_kind;
    QByteArray m_utf8;
};

} // namespace sonvela
