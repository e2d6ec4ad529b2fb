#include "support/network/LongRoundTripLink.h"

#include "support/network/PrivateNetwork.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sonvela::test {

namespace {

// RFC 2544's benchmarking range, used only inside the namespaces the link makes.
constexpr auto kClientAddress = "198.18.0.1";
constexpr auto kServerAddress = "198.18.0.2";
constexpr auto kClientDevice = "svlink0";
constexpr auto kServerDevice = "svlink1";

QString systemError(const QString& what, int error)
{
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

void setAddress(sockaddr& target, const char* address)
{
    sockaddr_in inet {};
    inet.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &inet.sin_addr);
    std::memcpy(&target, &inet, sizeof inet);
}

// Makes a TUN device (no packet information header) in the calling thread's namespace and gives it its
// point-to-point addresses; its non-blocking descriptor, or -1 with the reason.
int makeDevice(const char* name, const char* local, const char* peer, QString& reason)
{
    const int device = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (device < 0) {
        reason = systemError(QStringLiteral("no TUN device (open /dev/net/tun)"), errno);
        return -1;
    }
    ifreq request {};
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    if (::ioctl(device, TUNSETIFF, &request) != 0) {
        reason = systemError(QStringLiteral("no TUN device (TUNSETIFF %1)").arg(QLatin1String(name)), errno);
        ::close(device);
        return -1;
    }
    const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (control < 0) {
        reason = systemError(QStringLiteral("socket"), errno);
        ::close(device);
        return -1;
    }
    auto step = [&](unsigned long operation, const char* what, const std::function<void(ifreq&)>& fill) {
        if (!reason.isEmpty())
            return;
        ifreq configured {};
        std::strncpy(configured.ifr_name, name, IFNAMSIZ - 1);
        fill(configured);
        if (::ioctl(control, operation, &configured) != 0)
            reason = systemError(QStringLiteral("%1 %2").arg(QLatin1String(what), QLatin1String(name)), errno);
    };
    step(SIOCSIFADDR, "SIOCSIFADDR", [&](ifreq& r) { setAddress(r.ifr_addr, local); });
    step(SIOCSIFDSTADDR, "SIOCSIFDSTADDR", [&](ifreq& r) { setAddress(r.ifr_dstaddr, peer); });
    step(SIOCSIFNETMASK, "SIOCSIFNETMASK", [&](ifreq& r) { setAddress(r.ifr_netmask, "255.255.255.255"); });
    step(SIOCSIFFLAGS, "SIOCSIFFLAGS",
        [&](ifreq& r) { r.ifr_flags = IFF_UP | IFF_RUNNING | IFF_POINTOPOINT | IFF_NOARP; });
    ::close(control);
    if (!reason.isEmpty()) {
        ::close(device);
        return -1;
    }
    return device;
}

} // namespace

LongRoundTripLink::LongRoundTripLink(double roundTripSeconds, int dropEvery)
    : LongRoundTripLink(roundTripSeconds, Loss { .every = dropEvery })
{
}

LongRoundTripLink::LongRoundTripLink(double roundTripSeconds, Loss loss)
    : m_roundTripSeconds(roundTripSeconds)
{
    if (!PrivateNetwork::entered()) {
        m_unavailableReason = PrivateNetwork::unavailableReason();
        return;
    }
    const int own = PrivateNetwork::namespaceDescriptor();
    m_clientDevice = makeDevice(kClientDevice, kClientAddress, kServerAddress, m_unavailableReason);
    if (m_clientDevice < 0)
        return;
    // The far end: a namespace of its own, made by this thread, which then comes back.
    if (::unshare(CLONE_NEWNET) != 0) {
        m_unavailableReason = systemError(QStringLiteral("a second network namespace was refused (unshare)"), errno);
        return;
    }
    m_serverNamespace = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (m_serverNamespace < 0)
        m_unavailableReason = systemError(QStringLiteral("open /proc/thread-self/ns/net"), errno);
    else
        m_serverDevice = makeDevice(kServerDevice, kServerAddress, kClientAddress, m_unavailableReason);
    if (::setns(own, CLONE_NEWNET) != 0) {
        // A thread left in the far end would make every later socket of the test there: give up at once.
        qFatal("LongRoundTripLink: cannot return to the program's own network namespace: %s", std::strerror(errno));
    }
    if (m_serverDevice < 0)
        return;
    DelayRelay::Options options;
    options.oneWaySeconds = roundTripSeconds / 2;
    options.dropEvery = loss.every;
    options.dropFraction = loss.fraction;
    options.dropSeed = loss.seed;
    m_relay = std::make_unique<DelayRelay>(m_clientDevice, m_serverDevice, options);
    if (!m_relay->running())
        m_unavailableReason = QStringLiteral("the relay thread did not start");
}

LongRoundTripLink::~LongRoundTripLink()
{
    m_relay.reset();
    for (int descriptor : { m_clientDevice, m_serverDevice, m_serverNamespace }) {
        if (descriptor >= 0)
            ::close(descriptor);
    }
}

QHostAddress LongRoundTripLink::clientAddress()
{
    return QHostAddress(QString::fromLatin1(kClientAddress));
}

QHostAddress LongRoundTripLink::serverAddress()
{
    return QHostAddress(QString::fromLatin1(kServerAddress));
}

LoopbackWebSocketServer::Tls LongRoundTripLink::serverTls()
{
    return LoopbackWebSocketServer::Tls {
        LoopbackWebSocketServer::fixture(QStringLiteral("loopback-tencent-tls/link-server.pem")),
        LoopbackWebSocketServer::fixture(QStringLiteral("loopback-tencent-tls/link-server-key.pem")) };
}

QList<QSslCertificate> LongRoundTripLink::testCA()
{
    return QSslCertificate::fromData(LoopbackWebSocketServer::fixture(QStringLiteral("loopback-tencent-tls/ca.pem")),
        QSsl::Pem);
}

void LongRoundTripLink::inServerNetwork(const std::function<void()>& work)
{
    Q_ASSERT(available());
    if (::setns(m_serverNamespace, CLONE_NEWNET) != 0)
        qFatal("LongRoundTripLink: cannot enter the far end's network namespace: %s", std::strerror(errno));
    work();
    if (::setns(PrivateNetwork::namespaceDescriptor(), CLONE_NEWNET) != 0)
        qFatal("LongRoundTripLink: cannot return to the program's own network namespace: %s", std::strerror(errno));
}

} // namespace sonvela::test
