#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace sonvela::test {

// A bus of the test's own with the policy of a system bus (private-system-bus.conf beside this file):
// dbus-daemon on a socket in a private folder, stopped by its process id at destruction. Nothing in the
// environment points at it: code under test gets a connection from connect().
class PrivateSystemBus {
public:
    PrivateSystemBus();
    ~PrivateSystemBus();
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    bool isRunning() const { return !m_address.isEmpty(); }
    const QByteArray& address() const { return m_address; }

    // A new connection to this bus, named `name` in this process; closed at destruction.
    QDBusConnection connect(const QString& name);

private:
    QTemporaryDir m_directory;
    QProcess m_daemon;
    QByteArray m_address;
    QStringList m_connections;
};

} // namespace sonvela::test
