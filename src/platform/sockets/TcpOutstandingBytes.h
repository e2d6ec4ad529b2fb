#pragma once

#include <QtGlobal>

namespace sonvela {

// The bytes of a TCP connection's upload the kernel still holds: sent and not yet acknowledged by the
// peer, and not sent yet (SIOCOUTQ). The WebSocket connections read it through the counter of core/net
// (installOutstandingCounter).
class TcpOutstandingBytes {
public:
    // The count for a TCP socket; -1 for anything else.
    static qint64 count(qintptr descriptor);
    // Installs count() as the process's counter.
    static void install();
};

} // namespace sonvela
