#include "support/network/DelayRelay.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <deque>
#include <random>
#include <vector>

namespace sonvela::test {

namespace {

int64_t nowNanoseconds()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

struct HeldPacket {
    int64_t dueNanoseconds = 0;
    int device = -1;
    std::vector<unsigned char> bytes;
};

// The largest IP packet a TUN device hands over.
constexpr size_t kPacketBytes = 65536;

} // namespace

DelayRelay::DelayRelay(int firstDevice, int secondDevice, Options options)
{
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0 || firstDevice < 0 || secondDevice < 0)
        return;
    m_running = true;
    m_thread = std::thread([this, firstDevice, secondDevice, options] { run(firstDevice, secondDevice, options); });
}

DelayRelay::~DelayRelay()
{
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        // An eventfd write cannot block while the counter is far from its maximum.
        [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
        m_thread.join();
    }
    if (m_wake >= 0)
        ::close(m_wake);
}

void DelayRelay::run(int firstDevice, int secondDevice, Options options)
{
    const auto oneWay = static_cast<int64_t>(options.oneWaySeconds * 1e9);
    const int64_t end = nowNanoseconds() + static_cast<int64_t>(options.lifetimeSeconds * 1e9);
    // Every packet is held equally long, so they fall due in the order they came.
    std::deque<HeldPacket> held;
    std::vector<unsigned char> buffer(kPacketBytes);
    uint64_t forward = 0;
    // A packet is lost at random when the generator's next number falls below this share of its range
    // (the Mersenne Twister's numbers are the same everywhere, unlike the standard distributions').
    std::mt19937 random(options.dropSeed);
    const auto randomDropBelow = static_cast<uint64_t>(std::clamp(options.dropFraction, 0.0, 1.0) * 4294967296.0);
    while (true) {
        int64_t now = nowNanoseconds();
        if (now >= end)
            break;
        while (!held.empty() && held.front().dueNanoseconds <= now) {
            const HeldPacket& packet = held.front();
            // A TUN device takes a written packet into its namespace's stack at once; one it refuses is lost.
            if (::write(packet.device, packet.bytes.data(), packet.bytes.size()) == ssize_t(packet.bytes.size()))
                ++m_relayed;
            else
                ++m_dropped;
            held.pop_front();
        }
        const int64_t until = held.empty() ? end : std::min(end, held.front().dueNanoseconds);
        const int64_t wait = std::max<int64_t>(0, until - now);
        const timespec timeout { static_cast<time_t>(wait / 1'000'000'000), static_cast<long>(wait % 1'000'000'000) };
        std::array<pollfd, 3> watched { pollfd { m_wake, POLLIN, 0 }, pollfd { firstDevice, POLLIN, 0 },
            pollfd { secondDevice, POLLIN, 0 } };
        const int ready = ::ppoll(watched.data(), watched.size(), &timeout, nullptr);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        if (watched[0].revents != 0)
            break;
        if ((watched[1].revents | watched[2].revents) & (POLLERR | POLLHUP | POLLNVAL))
            break;
        now = nowNanoseconds();
        for (size_t side = 1; side <= 2; ++side) {
            if ((watched[side].revents & POLLIN) == 0)
                continue;
            const int from = watched[side].fd;
            const int to = side == 1 ? secondDevice : firstDevice;
            while (true) {
                const ssize_t length = ::read(from, buffer.data(), buffer.size());
                if (length <= 0)
                    break;
                if (side == 1) {
                    ++forward;
                    const bool counted = options.dropEvery > 0 && forward % uint64_t(options.dropEvery) == 0;
                    // Drawn for every packet, so that the random losses fall on the same places either way.
                    const bool atRandom = randomDropBelow > 0 && random() < randomDropBelow;
                    if (counted || atRandom) {
                        ++m_dropped;
                        continue;
                    }
                }
                if (held.size() >= static_cast<size_t>(options.maximumHeldPackets)) {
                    ++m_dropped;
                    continue;
                }
                held.push_back(HeldPacket { now + oneWay, to,
                    std::vector<unsigned char>(buffer.begin(), buffer.begin() + length) });
            }
        }
    }
    m_running = false;
}

} // namespace sonvela::test
