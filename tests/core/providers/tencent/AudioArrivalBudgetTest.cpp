#include "core/providers/tencent/AudioArrivalBudget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace sonvela;

namespace {

constexpr qint64 kFrame = AudioArrivalBudget::fullFrameWireBytes;

} // namespace

TEST(AudioArrivalBudgetTest, ChargesEveryFrameAtLeastAFullFramesSizeOnTheConnection)
{
    const struct {
        qint64 payload;
        qint64 charge;
    } cases[] = {
        { 6400, 6408 },
        // The short last frame of a stop, and the smallest: as much as a full frame.
        { 3000, 6408 },
        { 0, 6408 },
        // A larger payload takes an eight-byte length.
        { 70000, 70000 + 14 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(AudioArrivalBudget::charge(c.payload), c.charge) << c.payload;
}

// The kernel holds 2.2 s of the upload when the link goes dead at 10 s: nothing is acknowledged until it
// comes back, and then all of it may arrive at once, so a frame may go only while what is held and what
// went out since stay within the budget, for as long as a count from before the return still covers a
// moment of the second before the frame.
TEST(AudioArrivalBudgetTest, WhatWasHeldWhenTheLinkCameBackLimitsTheFramesOfTheSecondAfter)
{
    AudioArrivalBudget budget;
    EXPECT_TRUE(budget.admits(9.0, kFrame)) << "without a count the budget is not applied";
    EXPECT_EQ(budget.reachableBytes(9.0), -1);

    const qint64 held = 11 * kFrame;
    budget.noteHeld(10.0, held);
    EXPECT_EQ(budget.reachableBytes(10.0), held);
    // Two frames fit beside what is held, a third does not.
    EXPECT_TRUE(budget.admits(10.0, kFrame));
    budget.noteSent(kFrame);
    budget.noteHeld(10.12, held + kFrame);
    EXPECT_TRUE(budget.admits(10.12, kFrame));
    budget.noteSent(kFrame);
    budget.noteHeld(10.24, held + 2 * kFrame);
    EXPECT_FALSE(budget.admits(10.24, kFrame));

    // The link comes back and the kernel is acknowledged at once; the counts from before still cover the
    // moments of the second before each frame.
    budget.noteHeld(10.5, 0);
    EXPECT_EQ(budget.reachableBytes(10.5), held + 2 * kFrame);
    EXPECT_FALSE(budget.admits(11.0, kFrame));
    budget.noteHeld(11.2, 0);
    EXPECT_FALSE(budget.admits(11.2, kFrame)) << "the count at 10.12 covers 10.2";
    budget.noteHeld(11.24, 0);
    // The second before 11.26 begins after the count at 10.24, which is the last one before it: it covers
    // 10.26 with everything sent since (nothing) and what it held.
    EXPECT_FALSE(budget.admits(11.26, kFrame));
    budget.noteHeld(11.51, 0);
    EXPECT_EQ(budget.reachableBytes(11.51), 0);
    EXPECT_TRUE(budget.admits(11.51, kFrame));

    budget.reset();
    EXPECT_EQ(budget.reachableBytes(11.6), -1);
}

TEST(AudioArrivalBudgetTest, FramesSentSinceACountAddToIt)
{
    AudioArrivalBudget budget(10 * kFrame);
    budget.noteHeld(0.0, 2 * kFrame);
    for (int frame = 0; frame < 7; ++frame) {
        ASSERT_TRUE(budget.admits(0.1 * frame, kFrame)) << frame;
        budget.noteSent(kFrame);
    }
    // Two held and seven sent since: one more fits, whatever the kernel says later within the second.
    budget.noteHeld(0.75, 0);
    EXPECT_EQ(budget.reachableBytes(0.8), 9 * kFrame);
    EXPECT_TRUE(budget.admits(0.8, kFrame));
    EXPECT_FALSE(budget.admits(0.8, kFrame + 1));
    // The count at 0 answers for the moments before 0.75 until a second after 0.75.
    budget.noteHeld(1.5, 0);
    EXPECT_EQ(budget.reachableBytes(1.74), 9 * kFrame);
    EXPECT_EQ(budget.reachableBytes(1.75), 0);
}

// What was acknowledged reached the service at least the way back before, and a frame that goes now
// reaches it at least the way there after: with the least round trip known, only the moments since
// now − (1 s − round trip) share a second with the frame; a round trip of a second or more leaves only
// what the kernel holds now.
TEST(AudioArrivalBudgetTest, TheLeastRoundTripShortensTheSecondAFrameMayShare)
{
    AudioArrivalBudget budget;
    budget.noteHeld(0.0, 10 * kFrame);
    budget.noteHeld(0.5, 2 * kFrame);
    budget.noteHeld(1.1, 1 * kFrame);
    const struct {
        double roundTrip;
        qint64 reachable;
    } cases[] = {
        // Unknown: the count at 0 covers 0.2.
        { 0.0, 10 * kFrame },
        { -1.0, 10 * kFrame },
        { 0.2, 10 * kFrame },
        // From 0.5 on.
        { 0.3, 2 * kFrame },
        { 0.85, 2 * kFrame },
        // From 1.1 on, or only now.
        { 0.9, 1 * kFrame },
        { 1.2, 1 * kFrame },
        { 5.0, 1 * kFrame },
    };
    for (const auto& c : cases)
        EXPECT_EQ(budget.reachableBytes(1.2, c.roundTrip), c.reachable) << c.roundTrip;
    EXPECT_FALSE(budget.admits(1.2, 5 * kFrame));
    EXPECT_TRUE(budget.admits(1.2, 5 * kFrame, 1.2));
}

// A simulated connection: the budget decides when frames go, a link carries them with a delay, losses
// and dead spells, and the service counts the frames that complete within each second. Whatever the link
// does, no second may see more than 14 frames complete (2.8 s of audio). The sender always has audio
// waiting and sends as soon as the spacing rule and the budget let it, asking the kernel every 20 ms, once
// without the round trip and once with the least round trip the link can take.
TEST(AudioArrivalBudgetTest, NoLinkLetsMoreThanFourteenFramesCompleteWithinASecond)
{
    struct Spell {
        double from;
        double until;
    };
    const struct {
        const char* name;
        double oneWayForward;
        double oneWayBack;
        double loss;
        std::vector<Spell> spells;
    } links[] = {
        { "short round trip, dead 2.5 s", 0.025, 0.025, 0, { { 5.0, 7.5 } } },
        { "short round trip, two dead spells", 0.05, 0.05, 0, { { 5.0, 6.5 }, { 9.0, 11.5 } } },
        { "long round trip with loss", 0.6, 0.6, 0.02, {} },
        { "long round trip with loss and a dead spell", 0.7, 0.7, 0.01, { { 6.0, 8.5 } } },
        { "round trip of 0.6 s with loss and a dead spell", 0.3, 0.3, 0.01, { { 6.0, 8.5 } } },
        // The acknowledgements take the long way: what is held arrived long ago.
        { "asymmetric", 0.01, 0.8, 0.01, { { 6.0, 7.0 } } },
        { "asymmetric the other way", 0.8, 0.01, 0.01, { { 6.0, 7.0 } } },
    };
    constexpr qint64 kSegment = 1448;
    // The frame on a TLS connection: the WebSocket frame in one record.
    constexpr qint64 kWire = kFrame + 29;
    constexpr double kStep = 0.001;
    constexpr double kDuration = 30.0;
    for (const auto& link : links) {
        for (uint32_t run = 0; run < 8; ++run) {
            const uint32_t seed = run / 2 + 1;
            const double roundTrip = run % 2 == 0 ? 0.0 : link.oneWayForward + link.oneWayBack;
            SCOPED_TRACE(std::string(link.name) + ", seed " + std::to_string(seed) + ", round trip "
                + std::to_string(roundTrip));
            std::mt19937 random(seed);
            std::uniform_real_distribution<double> unit(0.0, 1.0);
            auto inSpell = [&](double t) {
                return std::any_of(link.spells.begin(), link.spells.end(),
                    [t](const Spell& s) { return t >= s.from && t < s.until; });
            };
            auto spellEnd = [&](double t) {
                for (const Spell& s : link.spells) {
                    if (t >= s.from && t < s.until)
                        return s.until;
                }
                return t;
            };
            // Every segment's arrival time at the service and where it ends in the upload; the service
            // reads them in order.
            std::vector<double> arrivals;
            std::vector<qint64> segmentEnds;
            std::vector<qint64> frameEnds;
            std::vector<double> completions;
            // What the service has read in order, by millisecond, for the acknowledgements.
            std::vector<qint64> deliveredAt;
            qint64 written = 0;
            qint64 delivered = 0;
            size_t nextSegment = 0;
            size_t nextFrame = 0;
            qint64 acknowledged = 0;
            double lastSend = -1.0;
            double nextPoll = 0.0;
            AudioArrivalBudget budget;
            const auto steps = static_cast<int>(kDuration / kStep);
            for (int step = 0; step < steps; ++step) {
                const double now = step * kStep;
                // The service reads what has arrived, in order.
                while (nextSegment < arrivals.size() && arrivals[nextSegment] <= now)
                    delivered = segmentEnds[nextSegment++];
                while (nextFrame < frameEnds.size() && frameEnds[nextFrame] <= delivered) {
                    completions.push_back(now);
                    ++nextFrame;
                }
                deliveredAt.push_back(delivered);
                // Acknowledgements come back after the return delay, except across a dead spell.
                const int backSteps = static_cast<int>(link.oneWayBack / kStep);
                if (step >= backSteps && !inSpell(now) && !inSpell(now - link.oneWayBack))
                    acknowledged = std::max(acknowledged, deliveredAt[step - backSteps]);

                if (now < nextPoll || (lastSend >= 0 && now < lastSend + 0.12))
                    continue;
                budget.noteHeld(now, written - acknowledged);
                if (!budget.admits(now, kFrame, roundTrip)) {
                    nextPoll = now + 0.02;
                    continue;
                }
                budget.noteSent(kFrame);
                lastSend = now;
                const qint64 frameStart = written;
                written += kWire;
                frameEnds.push_back(written);
                for (qint64 end = frameStart + kSegment;; end += kSegment) {
                    segmentEnds.push_back(std::min(end, written));
                    double arrival = now + link.oneWayForward * (1.0 + 0.2 * unit(random));
                    // A lost segment comes again about a round trip later; all behind it waits for it.
                    if (unit(random) < link.loss)
                        arrival += link.oneWayForward + link.oneWayBack + 0.2;
                    // On a dead link it comes again after the spell, with a retransmission back-off.
                    if (inSpell(now) || inSpell(arrival))
                        arrival = spellEnd(std::max(now, arrival)) + 0.5 * unit(random) + link.oneWayForward;
                    arrivals.push_back(arrival);
                    if (end >= written)
                        break;
                }
            }
            ASSERT_GT(completions.size(), 20u) << "the link carried almost nothing";
            size_t first = 0;
            size_t most = 0;
            for (size_t last = 0; last < completions.size(); ++last) {
                while (completions[last] - completions[first] >= 1.0)
                    ++first;
                most = std::max(most, last - first + 1);
            }
            EXPECT_LE(most, 14u);
        }
    }
}
