/*
 * Turns any stored exception into text by rethrowing it: what() as UTF-8, a fixed phrase for
 * non-standard exceptions, empty for null.
 */
#include "core/ondevice/OnDeviceEngineError.h"

namespace sonvela {

QString onDeviceErrorDescription(const std::exception_ptr& error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace sonvela
