#include "platform/pulse/PulseError.h"

#include <pulse/error.h>

namespace sonvela {

PulseError::PulseError(int code)
    : m_code(code)
{
    const char* text = pa_strerror(code);
    m_description = text != nullptr ? QString::fromUtf8(text) : QStringLiteral("Unknown error code");
    m_utf8 = m_description.toUtf8();
}

} // namespace sonvela
