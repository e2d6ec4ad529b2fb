#pragma once

#include <QByteArray>
#include <QProcess>
#include <gtest/gtest.h>
#include <memory>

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

// One private bus for a whole test program: a process makes its session-bus connection once and keeps
// it, so every test of the program must see the same bus. Register it at namespace scope:
//   const auto* const environment = ::testing::AddGlobalTestEnvironment(new PrivateSessionBusEnvironment);
class PrivateSessionBusEnvironment : public ::testing::Environment {
public:
    void SetUp() override { s_bus = std::make_unique<PrivateSessionBus>(); }
    void TearDown() override { s_bus.reset(); }
    static bool isRunning() { return s_bus && s_bus->isRunning(); }

private:
    static inline std::unique_ptr<PrivateSessionBus> s_bus;
};

} // namespace sonvela::test
