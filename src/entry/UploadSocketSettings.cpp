/*
 * Installs the process's upload socket settings by calling the install step of each of the four
 * TCP helpers, one after another.
 */
#include "entry/UploadSocketSettings.h"

#include "platform/sockets/TcpConnectionIdentity.h"
#include "platform/sockets/TcpMinimumRoundTrip.h"
#include "platform/sockets/TcpOutstandingBytes.h"
#include "platform/sockets/TcpUnsentLimit.h"

namespace sonvela {

void UploadSocketSettings::install()
{
    TcpConnectionIdentity::install();
    TcpUnsentLimit::install();
    TcpOutstandingBytes::install();
    TcpMinimumRoundTrip::install();
}

} // namespace sonvela
