#include "validation/harness/ValidationFailure.h"

namespace sonvela {

ValidationFailure::ValidationFailure(QString domain, int code, QString description)
    : m_domain(std::move(domain))
    , m_code(code)
    , m_description(std::move(description))
    , m_utf8(m_description.toUtf8())
{
}

} // namespace sonvela
