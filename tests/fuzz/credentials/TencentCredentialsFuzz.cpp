// The credential broker's answer (and its input and test-credential file): arbitrary bytes read as a
// Tencent credential record. A record that reads must write back to itself.

#include "core/session/TencentCredentials.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (const auto credentials = sonvela::TencentCredentials::fromJson(bytes)) {
        if (sonvela::TencentCredentials::fromJson(credentials->toJson()) != credentials)
            std::abort();
    }
    return 0;
}
