/*
 * Builds the two kinds of archive error; the description is encoded to UTF-8 once at construction,
 * so what() returns a pointer that stays valid for the error's lifetime.
 */
#include "core/history/SubtitleArchiveError.h"

#include <system_error>

namespace sonvela {

SubtitleArchiveError::SubtitleArchiveError(QString domain, int code, QString description)
    : m_domain(std::move(domain))
    , m_code(code)
    , m_description(std::move(description))
    , m_utf8(m_description.toUtf8())
{
}

SubtitleArchiveError SubtitleArchiveError::archive(QStringView message)
{
    return SubtitleArchiveError(archiveDomain.toString(), 1, message.toString());
}

SubtitleArchiveError SubtitleArchiveError::system(int errorNumber, const QString& operation)
{
    // The description is the operation, ": " and the generic-category text for the errno.
    return SubtitleArchiveError(systemDomain.toString(), errorNumber,
        operation + QStringLiteral(": ") + QString::fromStdString(std::generic_category().message(errorNumber)));
}

} // namespace sonvela
