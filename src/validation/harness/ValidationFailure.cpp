/*
 * Builds validation errors: fixed-domain constructors for cancellation, system errors and
 * description-less errors, each keeping the UTF-8 text what() returns.
 */
#include "validation/harness/ValidationFailure.h"

#include <cstring>

namespace sonvela {

ValidationFailure::ValidationFailure(QString domain, int code, QString description)
    : m_domain(std::move(domain))
    , m_code(code)
    , m_description(std::move(description))
    , m_utf8(m_description.toUtf8())
{
}

ValidationFailure ValidationFailure::cancellation()
{
    return ValidationFailure(QStringLiteral("ValidationCancellation"), 1, QStringLiteral("验收已取消"));
}

ValidationFailure ValidationFailure::systemError(int code)
{
    return ValidationFailure(QStringLiteral("NSPOSIXErrorDomain"), code, QString::fromLocal8Bit(std::strerror(code)));
}

ValidationFailure ValidationFailure::withoutDescription(const QString& domain, int code)
{
    // Domain "HealthValidation" with code 3 gives "(HealthValidation error 3.)" after the fixed
    // opening.
    return ValidationFailure(domain, code, QStringLiteral("The operation couldn’t be completed. (%1 error %2.)").arg(domain).arg(code));
}

bool ValidationFailure::isCancellation() const
{
    return m_domain == QLatin1String("ValidationCancellation");
}

} // namespace sonvela
