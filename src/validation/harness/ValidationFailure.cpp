#include "validation/harness/ValidationFailure.h"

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

bool ValidationFailure::isCancellation() const
{
    return m_domain == QLatin1String("ValidationCancellation");
}

} // namespace sonvela
