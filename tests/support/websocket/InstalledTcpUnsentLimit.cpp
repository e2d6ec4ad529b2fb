#include "platform/sockets/TcpConnectionIdentity.h"
#include "platform/sockets/TcpMinimumRoundTrip.h"
#include "platform/sockets/TcpOutstandingBytes.h"
#include "platform/sockets/TcpUnsentLimit.h"

// Linked into the test programs whose connections are made as the application makes them: the platform's
// limit on every connection's unsent upload, its count of what the kernel holds and its reading of the
// least round trip, each given only a descriptor the kernel confirms as the connection's own, are installed
// before any test runs, as the application's main installs them.
namespace {

[[maybe_unused]] const bool installed = [] {
    sonvela::TcpConnectionIdentity::install();
    sonvela::TcpUnsentLimit::install();
    sonvela::TcpOutstandingBytes::install();
    sonvela::TcpMinimumRoundTrip::install();
    return true;
}();

} // namespace
