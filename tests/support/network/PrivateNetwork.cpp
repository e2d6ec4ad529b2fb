/*
 * Keeps one process-wide record of whether the program moved into a network namespace of its own.
 * enterBeforeMain() makes that attempt once: it needs root, unshares the network namespace, brings
 * loopback up and keeps a descriptor to the namespace. The other functions only read the record,
 * and the descriptor lets other code setns back here.
 */
#include "support/network/PrivateNetwork.h"

#include <QFile>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sonvela::test {

namespace {

struct State {
    // `tried` separates "never attempted" from "attempted and failed", which unavailableReason()
    // reports differently.
    bool tried = false;
    int descriptor = -1;
    QString reason;
};

State& state()
{
    // A function-local static is built on first use. It is therefore ready even when a
    // namespace-scope initializer in another file calls enterBeforeMain() during static
    // initialization.
    static State instance;
    return instance;
}

QString systemError(const char* what, int error)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(error)));
}

// Brings the namespace's loopback interface up; an error text, or empty.
QString bringLoopbackUp()
{
    const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (control < 0)
        return systemError("socket", errno);
    ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    QString failure;
    if (::ioctl(control, SIOCGIFFLAGS, &request) != 0) {
        failure = systemError("SIOCGIFFLAGS lo", errno);
    } else {
        // The current flags are read first and only UP and RUNNING are added, so the interface's
        // other flags are left as they were.
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
        if (::ioctl(control, SIOCSIFFLAGS, &request) != 0)
            failure = systemError("SIOCSIFFLAGS lo", errno);
    }
    ::close(control);
    return failure;
}

} // namespace

bool PrivateNetwork::enterBeforeMain()
{
    State& current = state();
    // Later calls repeat the first result and never unshare a second time.
    if (current.tried)
        return current.descriptor >= 0;
    current.tried = true;
    if (::geteuid() != 0) {
        current.reason = QStringLiteral("network namespaces and TUN devices need root (this user is not)");
        return false;
    }
    if (::unshare(CLONE_NEWNET) != 0) {
        current.reason = QStringLiteral("a network namespace of its own was refused (")
            + systemError("unshare(CLONE_NEWNET)", errno) + QLatin1Char(')');
        return false;
    }
    const QString loopback = bringLoopbackUp();
    const int descriptor = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    // Either failure leaves the namespace unusable. The descriptor is closed when only loopback
    // failed, and a loopback error takes precedence over the open error.
    if (!loopback.isEmpty() || descriptor < 0) {
        // errno still belongs to open() here, because that branch is taken only when loopback
        // succeeded.
        current.reason = loopback.isEmpty() ? systemError("open /proc/thread-self/ns/net", errno) : loopback;
        if (descriptor >= 0)
            ::close(descriptor);
        return false;
    }
    current.descriptor = descriptor;
    return true;
}

bool PrivateNetwork::entered()
{
    return state().descriptor >= 0;
}

QString PrivateNetwork::unavailableReason()
{
    const State& current = state();
    if (!current.tried)
        return QStringLiteral("the program did not leave the host's network before main");
    return current.reason;
}

int PrivateNetwork::namespaceDescriptor()
{
    return state().descriptor;
}

QString PrivateNetwork::congestionControl()
{
    QFile setting(QStringLiteral("/proc/sys/net/ipv4/tcp_congestion_control"));
    if (!setting.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    // trimmed() removes the trailing newline of the proc file, leaving only the algorithm's name.
    return QString::fromLatin1(setting.readAll().trimmed());
}

} // namespace sonvela::test
