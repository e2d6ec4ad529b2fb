#include "support/network/LongRoundTripLink.h"
#include "support/network/PrivateNetwork.h"

#include "platform/sockets/TcpMinimumRoundTrip.h"

#include <QSslCertificate>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace sonvela::test;

namespace {

// Before main, while the program has one thread: every later thread and socket is in its own network.
const bool kOwnNetwork = PrivateNetwork::enterBeforeMain();

// How often the echoes across the links are probed.
constexpr double kProbeSeconds = 0.02;

// Seconds on CLOCK_MONOTONIC, the clock the relay schedules its dead spells on.
double now()
{
    timespec current {};
    clock_gettime(CLOCK_MONOTONIC, &current);
    return double(current.tv_sec) + double(current.tv_nsec) / 1e9;
}

std::string skipReason(const LongRoundTripLink& link)
{
    return "needs a network namespace with TUN devices to emulate a long round trip: "
        + std::string(kOwnNetwork ? "" : "no network namespace of its own: ")
        + link.unavailableReason().toStdString();
}

// A socket descriptor closed with its owner.
class Socket {
public:
    Socket() = default;
    explicit Socket(int descriptor)
        : m_descriptor(descriptor)
    {
    }
    ~Socket() { reset(); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int get() const { return m_descriptor; }
    bool valid() const { return m_descriptor >= 0; }
    void reset(int descriptor = -1)
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        m_descriptor = descriptor;
    }

private:
    int m_descriptor = -1;
};

sockaddr_in socketAddress(const QHostAddress& address, uint16_t port)
{
    sockaddr_in inet {};
    inet.sin_family = AF_INET;
    inet.sin_addr.s_addr = htonl(address.toIPv4Address());
    inet.sin_port = htons(port);
    return inet;
}

QHostAddress hostAddress(const sockaddr_in& inet)
{
    return QHostAddress(ntohl(inet.sin_addr.s_addr));
}

// A non-blocking socket of `type` bound to address (port 0: any), in the calling thread's namespace.
int boundSocket(int type, const QHostAddress& address)
{
    const int descriptor = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return -1;
    const sockaddr_in inet = socketAddress(address, 0);
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&inet), sizeof inet) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

uint16_t boundPort(int descriptor)
{
    sockaddr_in inet {};
    socklen_t length = sizeof inet;
    ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&inet), &length);
    return ntohs(inet.sin_port);
}

// A UDP socket at either end of a link, both served by the test's own thread (a socket stays in the
// namespace it was made in, whichever thread reads it): the far one answers every datagram (a sequence
// number) with the same bytes. It notes when each probe was sent, reached the far end and was answered.
class UdpEcho {
public:
    explicit UdpEcho(LongRoundTripLink& link)
    {
        link.inServerNetwork([&] { m_far.reset(boundSocket(SOCK_DGRAM, link.serverAddress())); });
        m_near.reset(boundSocket(SOCK_DGRAM, link.clientAddress()));
        if (!m_far.valid() || !m_near.valid())
            return;
        const sockaddr_in far = socketAddress(link.serverAddress(), boundPort(m_far.get()));
        if (::connect(m_near.get(), reinterpret_cast<const sockaddr*>(&far), sizeof far) != 0)
            m_near.reset();
    }

    bool ready() const { return m_far.valid() && m_near.valid(); }

    void probe()
    {
        const int32_t sequence = int32_t(sent.size());
        sent[sequence] = now();
        [[maybe_unused]] const ssize_t written = ::send(m_near.get(), &sequence, sizeof sequence, 0);
    }

    void watch(std::vector<pollfd>& watched) const
    {
        watched.push_back(pollfd { m_far.get(), POLLIN, 0 });
        watched.push_back(pollfd { m_near.get(), POLLIN, 0 });
    }

    // Reads what the two sockets hold: the far end answers, the near end notes the answers.
    void serve()
    {
        int32_t sequence = 0;
        sockaddr_in from {};
        socklen_t length = sizeof from;
        while (::recvfrom(m_far.get(), &sequence, sizeof sequence, 0, reinterpret_cast<sockaddr*>(&from), &length)
            == ssize_t(sizeof sequence)) {
            reachedFarEnd[sequence] = now();
            ::sendto(m_far.get(), &sequence, sizeof sequence, 0, reinterpret_cast<const sockaddr*>(&from), length);
        }
        while (::recv(m_near.get(), &sequence, sizeof sequence, 0) == ssize_t(sizeof sequence))
            answered[sequence] = now();
    }

    // When each probe (by its sequence number) was sent, reached the far end and was answered, in
    // CLOCK_MONOTONIC seconds.
    std::map<int32_t, double> sent;
    std::map<int32_t, double> reachedFarEnd;
    std::map<int32_t, double> answered;

private:
    Socket m_far;
    Socket m_near;
};

// Serves the echoes until `done` holds or the deadline passes, probing each one every probeSeconds until
// probeUntil (0: no probes); whether `done` held.
bool serveEchoes(const std::vector<UdpEcho*>& echoes, double deadline, const std::function<bool()>& done,
    double probeSeconds = 0, double probeUntil = 0)
{
    double nextProbe = now();
    while (true) {
        const double current = now();
        if (probeSeconds > 0 && current < probeUntil && current >= nextProbe) {
            for (UdpEcho* echo : echoes)
                echo->probe();
            nextProbe += probeSeconds;
        }
        const bool probing = probeSeconds > 0 && current < probeUntil;
        if (!probing && done())
            return true;
        if (current >= deadline)
            return false;
        std::vector<pollfd> watched;
        for (const UdpEcho* echo : echoes)
            echo->watch(watched);
        const double until = probing ? std::min(nextProbe, deadline) : deadline;
        ::poll(watched.data(), watched.size(), std::max(0, int((until - now()) * 1000) + 1));
        for (UdpEcho* echo : echoes)
            echo->serve();
    }
}

} // namespace

// Two links made at once each carry a TCP connection of their own at their own round trip: the connection
// opens after one round trip (its SYN there, the SYN-ACK back) and a byte comes back echoed after another,
// neither sooner (the relay holds every packet half the round trip each way) nor as late as the other
// link's. Each link has addresses of its own, and the far end sees the program's end of its own link as the
// connection's source.
TEST(LongRoundTripLinkTest, TwoLinksSideBySideEachCarryAConnectionAtTheirOwnRoundTrip)
{
    // How much longer than its round trip an exchange may take on a loaded machine: less than the two round
    // trips differ by, so that neither link can pass for the other.
    constexpr double kSlackSeconds = 0.2;
    struct Connection {
        explicit Connection(double roundTripSeconds)
            : roundTrip(roundTripSeconds)
        {
        }

        double roundTrip;
        std::unique_ptr<LongRoundTripLink> link;
        Socket listening;
        Socket accepted;
        Socket near;
        QHostAddress peerAtFarEnd;
        double started = 0;
        double connected = 0;
        double echoSent = 0;
        double echoed = 0;
    };
    Connection connections[] = { Connection(0.2), Connection(0.6) };
    for (Connection& c : connections) {
        c.link = std::make_unique<LongRoundTripLink>(c.roundTrip);
        if (&c == &connections[0] && !c.link->available())
            GTEST_SKIP() << skipReason(*c.link);
        // Where one link can be made, so can a second.
        ASSERT_TRUE(c.link->available()) << c.link->unavailableReason().toStdString();
    }
    EXPECT_NE(connections[0].link->clientAddress(), connections[1].link->clientAddress());
    EXPECT_NE(connections[0].link->serverAddress(), connections[1].link->serverAddress());

    for (Connection& c : connections) {
        SCOPED_TRACE(c.roundTrip);
        const LongRoundTripLink& link = *c.link;
        EXPECT_TRUE(link.clientAddress().isInSubnet(QHostAddress(QStringLiteral("198.18.0.0")), 16))
            << link.clientAddress().toString().toStdString();
        c.link->inServerNetwork([&] { c.listening.reset(boundSocket(SOCK_STREAM, link.serverAddress())); });
        ASSERT_TRUE(c.listening.valid()) << std::strerror(errno);
        ASSERT_EQ(::listen(c.listening.get(), 4), 0) << std::strerror(errno);
        c.near.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        ASSERT_TRUE(c.near.valid());
        const sockaddr_in far = socketAddress(link.serverAddress(), boundPort(c.listening.get()));
        c.started = now();
        const int connecting = ::connect(c.near.get(), reinterpret_cast<const sockaddr*>(&far), sizeof far);
        ASSERT_TRUE(connecting == 0 || errno == EINPROGRESS) << std::strerror(errno);
    }

    // Both connections move on together, served by this thread alone.
    const double deadline = now() + 10;
    auto finished = [&] {
        return std::all_of(
            std::begin(connections), std::end(connections), [](const Connection& c) { return c.echoed > 0; });
    };
    while (!finished() && now() < deadline) {
        std::vector<pollfd> watched;
        for (const Connection& c : connections) {
            watched.push_back(pollfd { c.listening.get(), POLLIN, 0 });
            watched.push_back(pollfd { c.accepted.get(), POLLIN, 0 });
            watched.push_back(pollfd { c.near.get(), short(c.connected > 0 ? POLLIN : POLLOUT), 0 });
        }
        ::poll(watched.data(), watched.size(), 100);
        for (Connection& c : connections) {
            char byte = 0;
            if (c.connected == 0) {
                pollfd writable { c.near.get(), POLLOUT, 0 };
                if (::poll(&writable, 1, 0) == 1) {
                    c.connected = now();
                    int error = 0;
                    socklen_t length = sizeof error;
                    ::getsockopt(c.near.get(), SOL_SOCKET, SO_ERROR, &error, &length);
                    ASSERT_EQ(error, 0) << std::strerror(error);
                    c.echoSent = now();
                    ASSERT_EQ(::send(c.near.get(), "e", 1, MSG_NOSIGNAL), 1);
                }
            }
            if (!c.accepted.valid()) {
                sockaddr_in peer {};
                socklen_t length = sizeof peer;
                const int accepted = ::accept4(c.listening.get(), reinterpret_cast<sockaddr*>(&peer), &length,
                    SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (accepted >= 0) {
                    c.accepted.reset(accepted);
                    c.peerAtFarEnd = hostAddress(peer);
                }
            }
            if (c.accepted.valid() && ::recv(c.accepted.get(), &byte, 1, 0) == 1) {
                ASSERT_EQ(::send(c.accepted.get(), &byte, 1, MSG_NOSIGNAL), 1);
            }
            if (c.connected > 0 && c.echoed == 0 && ::recv(c.near.get(), &byte, 1, 0) == 1)
                c.echoed = now();
        }
    }
    ASSERT_TRUE(finished()) << "an echo across a link did not come back within 10 s";

    for (const Connection& c : connections) {
        SCOPED_TRACE(c.roundTrip);
        const double opening = c.connected - c.started;
        const double echo = c.echoed - c.echoSent;
        std::printf("[ figures  ] link %s (%.1f s round trip): opened after %.3f s, echoed after %.3f s\n",
            qPrintable(c.link->serverAddress().toString()), c.roundTrip, opening, echo);
        EXPECT_GE(opening, c.roundTrip);
        EXPECT_LT(opening, c.roundTrip + kSlackSeconds);
        EXPECT_GE(echo, c.roundTrip);
        EXPECT_LT(echo, c.roundTrip + kSlackSeconds);
        EXPECT_EQ(c.peerAtFarEnd, c.link->clientAddress()) << c.peerAtFarEnd.toString().toStdString();
        // The kernel's least round trip is the link's.
        const double leastRoundTrip = sonvela::TcpMinimumRoundTrip::seconds(c.near.get());
        EXPECT_GE(leastRoundTrip, c.roundTrip);
        EXPECT_LT(leastRoundTrip, c.roundTrip + kSlackSeconds);
        EXPECT_EQ(c.link->relay()->droppedPackets(), 0u);
        EXPECT_EQ(c.link->relay()->deadDroppedPackets(), 0u);
    }
    std::fflush(stdout);
}

// A dead spell on one link (0.4 s round trip) loses everything on that line while it lasts, both ways, while
// the other link (0.1 s round trip) goes on answering. Probes go out on both every 20 ms; on the dead link a
// probe whose way there was on the line at any moment of a spell is lost before it reaches the far end
// (sent into the dead line, or still on its way when the spell began), one that reached the far end but
// whose answer was on the line during a spell is lost on the way back, and the others are answered, also
// between and after spells. Nothing reaches either end of the dead link during a spell. 50 ms either side of
// each boundary are left out, for a loaded machine's late reads and answers.
TEST(LongRoundTripLinkTest, ADeadSpellStopsOneLinkBothWaysWhileTheOtherGoesOn)
{
    constexpr double kMarginSeconds = 0.05;
    struct Spell {
        double startInSeconds;
        double durationSeconds;
    };
    const struct {
        const char* name;
        // When the spells are scheduled, from the first probe, and when each one begins from then.
        double scheduledAtSeconds;
        std::vector<Spell> spells;
    } cases[] = {
        { "one spell scheduled ahead", 0, { { 0.8, 0.5 } } },
        { "one spell from the moment it is scheduled", 0.8, { { 0, 0.5 } } },
        { "two spells, answers between them", 0, { { 0.8, 0.3 }, { 1.8, 0.3 } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LongRoundTripLink dying(0.4);
        LongRoundTripLink living(0.1);
        if (!dying.available())
            GTEST_SKIP() << skipReason(dying);
        ASSERT_TRUE(living.available()) << living.unavailableReason().toStdString();
        UdpEcho dyingEcho(dying);
        UdpEcho livingEcho(living);
        ASSERT_TRUE(dyingEcho.ready() && livingEcho.ready()) << std::strerror(errno);

        const double probingFrom = now();
        serveEchoes({ &dyingEcho, &livingEcho }, probingFrom + c.scheduledAtSeconds + 1, [] { return true; },
            kProbeSeconds, probingFrom + c.scheduledAtSeconds);
        // The spells as the relay has them, within the moment the calls take.
        std::vector<std::pair<double, double>> spells;
        const double scheduled = now();
        for (const Spell& spell : c.spells) {
            dying.goDead(spell.startInSeconds, spell.durationSeconds);
            spells.emplace_back(scheduled + spell.startInSeconds,
                scheduled + spell.startInSeconds + spell.durationSeconds);
        }
        const double lastEnd = spells.back().second;
        const double probeUntil = lastEnd + 0.7;

        // Every probe sent after the last spell answered, on either link: then any answer to an earlier one,
        // which would have come back first on the same line, is in too.
        auto allAnsweredSince = [](const UdpEcho& echo, double since) {
            for (const auto& [sequence, sent] : echo.sent) {
                if (sent >= since && !echo.answered.contains(sequence))
                    return false;
            }
            return true;
        };
        EXPECT_TRUE(serveEchoes({ &dyingEcho, &livingEcho }, probeUntil + 5, [&] {
            return allAnsweredSince(dyingEcho, lastEnd + kMarginSeconds) && allAnsweredSince(livingEcho, probingFrom);
        }, kProbeSeconds, probeUntil)) << "probes after the spells, or on the other link, were not all answered in 5 s";

        // Whether the line from `from` to `to` surely was, or surely was not, dead at some moment of it.
        const double oneWay = dying.roundTripSeconds() / 2;
        auto surelyDead = [&](double from, double to) {
            return std::any_of(spells.begin(), spells.end(), [&](const auto& spell) {
                return spell.first + kMarginSeconds <= to && from < spell.second - kMarginSeconds;
            });
        };
        auto surelyAlive = [&](double from, double to) {
            return std::none_of(spells.begin(), spells.end(), [&](const auto& spell) {
                return spell.first - kMarginSeconds <= to && from < spell.second + kMarginSeconds;
            });
        };
        enum class Fate { answered, answerLost, lostOnTheWay };
        std::map<Fate, int> counted;
        int lost = 0;
        for (const auto& [sequence, sent] : dyingEcho.sent) {
            const bool reached = dyingEcho.reachedFarEnd.contains(sequence);
            const bool back = dyingEcho.answered.contains(sequence);
            lost += back ? 0 : 1;
            std::optional<Fate> fate;
            if (surelyDead(sent, sent + oneWay))
                fate = Fate::lostOnTheWay;
            else if (surelyAlive(sent, sent + oneWay) && surelyDead(sent + oneWay, sent + 2 * oneWay))
                fate = Fate::answerLost;
            else if (surelyAlive(sent, sent + 2 * oneWay))
                fate = Fate::answered;
            if (!fate)
                continue;
            ++counted[*fate];
            SCOPED_TRACE(testing::Message() << "probe " << sequence << " sent at " << sent - probingFrom << " s");
            EXPECT_EQ(reached, *fate != Fate::lostOnTheWay);
            EXPECT_EQ(back, *fate == Fate::answered);
        }
        // Each kind had its probes (or the checks above would prove nothing).
        for (Fate fate : { Fate::answered, Fate::answerLost, Fate::lostOnTheWay })
            EXPECT_GE(counted[fate], 3) << "probes of kind " << int(fate);
        for (const auto* arrivals : { &dyingEcho.reachedFarEnd, &dyingEcho.answered }) {
            for (const auto& [sequence, at] : *arrivals)
                EXPECT_FALSE(surelyDead(at, at)) << "probe " << sequence << " arrived during a spell";
        }
        // Each lost probe is one packet the spells dropped, there or back (the kernel's own packets on the
        // line, if any, may add to it).
        EXPECT_GT(lost, 0);
        EXPECT_GE(dying.relay()->deadDroppedPackets(), uint64_t(lost));
        EXPECT_EQ(dying.relay()->droppedPackets(), 0u) << "the spells' losses are counted apart";

        int livingDuringSpells = 0;
        for (const auto& [sequence, sent] : livingEcho.sent)
            livingDuringSpells += surelyDead(sent, sent) && livingEcho.answered.contains(sequence) ? 1 : 0;
        EXPECT_GE(livingDuringSpells, 10) << "the other link did not go on during the spells";
        EXPECT_EQ(living.relay()->deadDroppedPackets(), 0u);
        std::printf("[ figures  ] %s: dead link lost %d of %zu probes, dropped %llu packets dead; other link "
                    "answered %zu of %zu\n",
            c.name, lost, dyingEcho.sent.size(), static_cast<unsigned long long>(dying.relay()->deadDroppedPackets()),
            livingEcho.answered.size(), livingEcho.sent.size());
        std::fflush(stdout);
    }
}

// A program has kMaximumLinks links at most: each takes the lowest free index and its addresses, one more is
// unavailable and says why, and a link destroyed gives its index back for the next one, whose line works.
// The far end's certificate names every far end's address.
TEST(LongRoundTripLinkTest, LinksTakeTheirIndicesFromAPoolAndGiveThemBack)
{
    std::vector<std::unique_ptr<LongRoundTripLink>> links;
    links.push_back(std::make_unique<LongRoundTripLink>(0.01));
    if (!links.front()->available())
        GTEST_SKIP() << skipReason(*links.front());
    while (links.size() < size_t(LongRoundTripLink::kMaximumLinks))
        links.push_back(std::make_unique<LongRoundTripLink>(0.01));

    const QList<QSslCertificate> certificate = QSslCertificate::fromData(LongRoundTripLink::serverTls().certificate,
        QSsl::Pem);
    ASSERT_EQ(certificate.size(), 1);
    const QStringList certified = certificate.front().subjectAlternativeNames().values(QSsl::IpAddressEntry);
    for (int k = 0; k < LongRoundTripLink::kMaximumLinks; ++k) {
        SCOPED_TRACE(k);
        const LongRoundTripLink& link = *links[size_t(k)];
        ASSERT_TRUE(link.available()) << link.unavailableReason().toStdString();
        EXPECT_EQ(link.clientAddress(), QHostAddress(QStringLiteral("198.18.%1.1").arg(k)));
        EXPECT_EQ(link.serverAddress(), QHostAddress(QStringLiteral("198.18.%1.2").arg(k)));
        EXPECT_TRUE(certified.contains(link.serverAddress().toString()));
    }

    LongRoundTripLink beyond(0.01);
    EXPECT_FALSE(beyond.available());
    EXPECT_TRUE(beyond.unavailableReason().contains(QStringLiteral("in use")))
        << beyond.unavailableReason().toStdString();
    EXPECT_TRUE(beyond.serverAddress().isNull());

    constexpr int kGivenBack = 5;
    links[kGivenBack].reset();
    LongRoundTripLink next(0.01);
    ASSERT_TRUE(next.available()) << next.unavailableReason().toStdString();
    EXPECT_EQ(next.serverAddress(), QHostAddress(QStringLiteral("198.18.%1.2").arg(kGivenBack)));
    UdpEcho echo(next);
    ASSERT_TRUE(echo.ready()) << std::strerror(errno);
    echo.probe();
    EXPECT_TRUE(serveEchoes({ &echo }, now() + 5, [&] { return !echo.answered.empty(); }))
        << "no answer across the link that took a given-back index";
}
