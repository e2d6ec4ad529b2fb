#pragma once

#include <QByteArray>
#include <QProcess>

namespace sonvela::test {

// A session bus of the test's own: dbus-daemon started on a socket in a private folder, its address
// put into DBUS_SESSION_BUS_ADDRESS of this process (and so of the processes it starts). Create it
// before the first use of the session bus in the process. Stopped by its process id at destruction.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool isRunning() const { return !m_address.isEmpty(); }
    const QByteArray& address() const { return m_address; }

private:
    QProcess m_daemon;
    QByteArray m_address;
    QByteArray m_previousAddress;
};

} // namespace sonvela::test
