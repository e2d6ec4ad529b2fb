#include "platform/sockets/TcpUnsentLimit.h"

// Linked into the test programs whose connections are made as the application makes them: the platform's
// limit on every connection's unsent upload is installed before any test runs, as the application's main
// installs it.
namespace {

[[maybe_unused]] const bool installed = [] {
    sonvela::TcpUnsentLimit::install();
    return true;
}();

} // namespace
