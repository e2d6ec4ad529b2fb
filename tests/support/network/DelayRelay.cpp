#include "support/network/DelayRelay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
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
    int64_t sentNanoseconds = 0;
    int64_t dueNanoseconds = 0;
    int device = -1;
    std::vector<unsigned char> bytes;
};

// The time thread `threadId` of this process has spent on a run queue so far (the second count of its
// schedstat), nanoseconds; 0 where the kernel keeps none.
int64_t waitedForProcessor(int threadId)
{
    if (threadId <= 0)
        return 0;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", threadId);
    const int file = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return 0;
    char counts[96] = {};
    const ssize_t length = ::read(file, counts, sizeof counts - 1);
    ::close(file);
    unsigned long long ran = 0;
    unsigned long long waited = 0;
    if (length <= 0 || std::sscanf(counts, "%llu %llu", &ran, &waited) != 2)
        return 0;
    return int64_t(waited);
}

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

void DelayRelay::goDead(double startInSeconds, double durationSeconds)
{
    if (!(durationSeconds > 0))
        return;
    const int64_t start = nowNanoseconds() + static_cast<int64_t>(std::max(0.0, startInSeconds) * 1e9);
    const std::lock_guard<std::mutex> locked(m_spellsLock);
    m_spells.push_back(DeadSpell { start, start + static_cast<int64_t>(durationSeconds * 1e9) });
}

void DelayRelay::restartTimekeeping()
{
    m_latestPassing = 0;
    m_waitedAtRestart = waitedForProcessor(m_threadId.load());
}

double DelayRelay::waitedForProcessorSeconds() const
{
    return double(std::max<int64_t>(0, waitedForProcessor(m_threadId.load()) - m_waitedAtRestart.load())) * 1e-9;
}

bool DelayRelay::meetsDeadSpell(int64_t sent, int64_t due, int64_t keepFrom)
{
    const std::lock_guard<std::mutex> locked(m_spellsLock);
    std::erase_if(m_spells, [keepFrom](const DeadSpell& spell) { return spell.endNanoseconds <= keepFrom; });
    return std::any_of(m_spells.begin(), m_spells.end(), [sent, due](const DeadSpell& spell) {
        return spell.startNanoseconds <= due && sent < spell.endNanoseconds;
    });
}

void DelayRelay::run(int firstDevice, int secondDevice, Options options)
{
    m_threadId = static_cast<int>(::gettid());
    const auto oneWay = static_cast<int64_t>(options.oneWaySeconds * 1e9);
    const int64_t end = nowNanoseconds() + static_cast<int64_t>(options.lifetimeSeconds * 1e9);
    // Every packet is held equally long, so they fall due in the order they came.
    std::deque<HeldPacket> held;
    std::vector<unsigned char> buffer(kPacketBytes);
    // Whether a packet read now would meet a dead spell on its way (already known ones; the check when it
    // falls due sees those scheduled later).
    auto isDead = [&](int64_t now) {
        return meetsDeadSpell(now, now + oneWay, held.empty() ? now : held.front().sentNanoseconds);
    };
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
            // Only this thread raises it; restartTimekeeping() may lower it to zero meanwhile.
            const int64_t late = nowNanoseconds() - packet.dueNanoseconds;
            int64_t latest = m_latestPassing.load();
            while (late > latest && !m_latestPassing.compare_exchange_weak(latest, late)) { }
            // The packet is judged by when it was on the line, not by when this thread came to it, and against
            // the spells scheduled since it was read too. The front packet was read first, so no later check
            // needs a spell that ended before it.
            const bool dead = meetsDeadSpell(packet.sentNanoseconds, packet.dueNanoseconds, packet.sentNanoseconds);
            // A TUN device takes a written packet into its namespace's stack at once; one it refuses is lost.
            if (dead)
                ++m_deadDropped;
            else if (::write(packet.device, packet.bytes.data(), packet.bytes.size()) == ssize_t(packet.bytes.size()))
                ++m_relayed;
            else
                ++m_dropped;
            held.pop_front();
        }
        // Spells need no wake-up of their own: a packet's fate is decided when it is read or falls due, by the
        // times it was on the line, so the wait runs to the next packet due (or the end) as without them.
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
                bool lost = false;
                if (side == 1) {
                    ++forward;
                    const bool counted = options.dropEvery > 0 && forward % uint64_t(options.dropEvery) == 0;
                    // Drawn for every packet (a dead line's too), so that the random losses fall on the same
                    // places either way.
                    const bool atRandom = randomDropBelow > 0 && random() < randomDropBelow;
                    lost = counted || atRandom;
                }
                if (isDead(now)) {
                    ++m_deadDropped;
                    continue;
                }
                if (lost) {
                    ++m_dropped;
                    continue;
                }
                if (held.size() >= static_cast<size_t>(options.maximumHeldPackets)) {
                    ++m_dropped;
                    continue;
                }
                held.push_back(HeldPacket { now, now + oneWay, to,
                    std::vector<unsigned char>(buffer.begin(), buffer.begin() + length) });
            }
        }
    }
    m_running = false;
}

} // namespace sonvela::test
