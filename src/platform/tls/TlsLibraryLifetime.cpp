/*
 * Turns off OpenSSL's exit-time clean-up at its first crypto initialisation.
 */
#include "platform/tls/TlsLibraryLifetime.h"

#include <openssl/crypto.h>

namespace sonvela {

void TlsLibraryLifetime::install()
{
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

} // namespace sonvela
