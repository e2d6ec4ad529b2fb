/*
 * Builds an emulated long link for tests. A process-wide bit mask hands each link a distinct
 * index, and the link's device names and 198.18 addresses derive from it. The constructor makes a
 * TUN device in the program's namespace, moves the calling thread into a fresh namespace to make
 * the far-end device, moves it back, and hands both descriptors to a DelayRelay that carries
 * packets between them. A failed step records a text in m_unavailableReason and stops the build;
 * the destructor stops the relay before closing anything and frees the index last.
 */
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

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace sonvela::test {

namespace {

static_assert(LongRoundTripLink::kMaximumLinks == 32, "the indices taken are the bits of one 32-bit word");

// The indices of the links that exist in this program, one bit each.
constinit std::atomic<uint32_t> takenIndices { 0 };

// Takes the lowest free index, or -1 when every one is taken.
int takeIndex()
{
    // countr_one counts the trailing one bits, which is the position of the lowest zero bit. For
    // taken = 0b0111 it gives 3, so bit 3 is set and index 3 is returned. When
    // compare_exchange_weak fails, it reloads `taken` with the current mask, and the loop retries
    // with that fresh value.
    uint32_t taken = takenIndices.load();
    while (taken != ~uint32_t(0)) {
        const int index = std::countr_one(taken);
        if (takenIndices.compare_exchange_weak(taken, taken | (uint32_t(1) << index)))
            return index;
    }
    return -1;
}

void giveBackIndex(int index)
{
    // Clearing only this bit with fetch_and leaves the bits that other threads take or free at the
    // same moment untouched.
    takenIndices.fetch_and(~(uint32_t(1) << index));
}

// RFC 2544's benchmarking range, used only inside the namespaces the links make: 198.18.<index>.1 at the
// program's end of a link, 198.18.<index>.2 at its far end.
QByteArray linkAddress(int index, int end)
{
    return QByteArrayLiteral("198.18.") + QByteArray::number(index) + '.' + QByteArray::number(end);
}

QByteArray linkDevice(int index, int end)
{
    // Link k gets svlink<2k> for end 0 and svlink<2k+1> for end 1. For example, index 3 gives
    // svlink6 and svlink7, so no two links share a name.
    return QByteArrayLiteral("svlink") + QByteArray::number(2 * index + end);
}

QString systemError(const QString& what, int error)
{
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

void setAddress(sockaddr& target, const char* address)
{
    // Only the family and address are filled; the port stays zero, as interface ioctls ignore it.
    sockaddr_in inet {};
    inet.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &inet.sin_addr);
    std::memcpy(&target, &inet, sizeof inet);
}

// Makes a TUN device (no packet information header) in the calling thread's namespace and gives it its
// point-to-point addresses; its non-blocking descriptor, or -1 with the reason.
int makeDevice(const char* name, const char* local, const char* peer, QString& reason)
{
    // O_NONBLOCK matters because the relay reads each ready device in a loop until read returns
    // nothing. With a blocking descriptor, its thread would stall there.
    const int device = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (device < 0) {
        reason = systemError(QStringLiteral("no TUN device (open /dev/net/tun)"), errno);
        return -1;
    }
    ifreq request {};
    // The request is zero-initialized and at most IFNAMSIZ - 1 bytes are copied, so the name
    // always stays terminated.
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    // IFF_NO_PI makes reads and writes carry bare IP packets, so the relay can write the bytes it
    // read to the other device unchanged.
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    if (::ioctl(device, TUNSETIFF, &request) != 0) {
        reason = systemError(QStringLiteral("no TUN device (TUNSETIFF %1)").arg(QLatin1String(name)), errno);
        ::close(device);
        return -1;
    }
    // Address and flag ioctls need some socket in the same namespace; this one is used only for
    // them and is closed afterwards.
    const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (control < 0) {
        reason = systemError(QStringLiteral("socket"), errno);
        ::close(device);
        return -1;
    }
    // Each step does nothing once `reason` is set. The first failure's text is kept, and later
    // ioctls are not attempted.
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
    // A /32 mask with a destination address makes the peer the only host reached through this
    // device, so no other traffic is routed onto the link.
    step(SIOCSIFNETMASK, "SIOCSIFNETMASK", [&](ifreq& r) { setAddress(r.ifr_netmask, "255.255.255.255"); });
    step(SIOCSIFFLAGS, "SIOCSIFFLAGS",
        [&](ifreq& r) { r.ifr_flags = IFF_UP | IFF_RUNNING | IFF_POINTOPOINT | IFF_NOARP; });
    ::close(control);
    // Closing the descriptor on failure removes the half-configured device, so its name is free
    // for a later attempt.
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
    // Without the program's own namespace, the link would create devices in the host's network, so
    // it stops and reports why the namespace is missing.
    if (!PrivateNetwork::entered()) {
        m_unavailableReason = PrivateNetwork::unavailableReason();
        return;
    }
    m_index = takeIndex();
    if (m_index < 0) {
        m_unavailableReason = QStringLiteral("all %1 links of this program are in use").arg(kMaximumLinks);
        return;
    }
    const QByteArray clientAddress = linkAddress(m_index, 1);
    const QByteArray serverAddress = linkAddress(m_index, 2);
    // This is the namespace the thread must return to after making the far end.
    const int own = PrivateNetwork::namespaceDescriptor();
    m_clientDevice = makeDevice(linkDevice(m_index, 0).constData(), clientAddress.constData(),
        serverAddress.constData(), m_unavailableReason);
    if (m_clientDevice < 0)
        return;
    // The far end: a namespace of its own, made by this thread, which then comes back.
    if (::unshare(CLONE_NEWNET) != 0) {
        // unshare failed, so the thread is still in the program's namespace and needs no setns.
        // The client device stays open until the destructor closes it.
        m_unavailableReason = systemError(QStringLiteral("a second network namespace was refused (unshare)"), errno);
        return;
    }
    // An open descriptor keeps the new namespace alive after the thread leaves it, and it lets
    // inServerNetwork() enter the namespace again.
    m_serverNamespace = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (m_serverNamespace < 0)
        m_unavailableReason = systemError(QStringLiteral("open /proc/thread-self/ns/net"), errno);
    else
        m_serverDevice = makeDevice(linkDevice(m_index, 1).constData(), serverAddress.constData(),
            clientAddress.constData(), m_unavailableReason);
    // The thread returns here whether or not the far-end device was made, so a failure inside the
    // namespace never strands the thread there.
    if (::setns(own, CLONE_NEWNET) != 0) {
        // A thread left in the far end would make every later socket of the test there: give up at once.
        qFatal("LongRoundTripLink: cannot return to the program's own network namespace: %s", std::strerror(errno));
    }
    if (m_serverDevice < 0)
        return;
    // The relay holds each packet half the round trip each way; a 0.2 s round trip gives 0.1 s per
    // direction.
    DelayRelay::Options options;
    options.oneWaySeconds = roundTripSeconds / 2;
    // The relay applies these losses only from its first device to its second. That is the client
    // device here, so only packets the program sends are lost.
    options.dropEvery = loss.every;
    options.dropFraction = loss.fraction;
    options.dropSeed = loss.seed;
    m_relay = std::make_unique<DelayRelay>(m_clientDevice, m_serverDevice, options);
    // running() is false when the relay could not make its wake-up descriptor or was given a
    // negative device, so the link reports itself unavailable.
    if (!m_relay->running())
        m_unavailableReason = QStringLiteral("the relay thread did not start");
}

LongRoundTripLink::~LongRoundTripLink()
{
    // Resetting the relay joins its thread first, so nothing still reads or writes the devices
    // when they are closed below.
    m_relay.reset();
    // Closing a device removes it, so its name and addresses are free again before the index is.
    for (int descriptor : { m_clientDevice, m_serverDevice, m_serverNamespace }) {
        if (descriptor >= 0)
            ::close(descriptor);
    }
    if (m_index >= 0)
        giveBackIndex(m_index);
}

QHostAddress LongRoundTripLink::clientAddress() const
{
    // A null address marks a link that never got an index.
    return m_index < 0 ? QHostAddress() : QHostAddress(QString::fromLatin1(linkAddress(m_index, 1)));
}

QHostAddress LongRoundTripLink::serverAddress() const
{
    return m_index < 0 ? QHostAddress() : QHostAddress(QString::fromLatin1(linkAddress(m_index, 2)));
}

void LongRoundTripLink::goDead(double startInSeconds, double durationSeconds)
{
    // Without a relay (any earlier failure), dead spells have nothing to act on and are ignored.
    if (m_relay)
        m_relay->goDead(startInSeconds, durationSeconds);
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
    // setns moves only the calling thread. Sockets and threads that `work` creates belong to the
    // far end's namespace from then on.
    if (::setns(m_serverNamespace, CLONE_NEWNET) != 0)
        qFatal("LongRoundTripLink: cannot enter the far end's network namespace: %s", std::strerror(errno));
    work();
    // The thread goes back to the program's own namespace, not to whatever namespace it was in
    // before the call.
    if (::setns(PrivateNetwork::namespaceDescriptor(), CLONE_NEWNET) != 0)
        qFatal("LongRoundTripLink: cannot return to the program's own network namespace: %s", std::strerror(errno));
}

} // namespace sonvela::test
