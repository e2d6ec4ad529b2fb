#include "core/audio/AudioActivityDetector.h"

#include <gtest/gtest.h>

#include <limits>

using namespace sonvela;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct Packet {
    double rms;
    int64_t bytes;
    bool streamActive;
    bool sound;
};

void expectSequence(AudioActivityDetector& detector, std::initializer_list<Packet> packets)
{
    int index = 0;
    for (const Packet& packet : packets) {
        EXPECT_EQ(detector.observe(packet.rms, packet.bytes, packet.streamActive), packet.sound)
            << "packet " << index << " rms " << packet.rms;
        ++index;
    }
}

} // namespace

TEST(AudioActivityDetector, SinglePacketThresholds)
{
    struct Case {
        double rms;
        int64_t bytes;
        bool streamActive;
        bool sound;
        double softDuration;
    };
    const Case cases[] = {
        { 0.009, 640, false, true, 0 },
        { 0.009, 640, true, true, 0 },
        { 0.008, 640, false, true, 0 }, // loud threshold itself is loud
        { 0.0079, 640, false, false, 0.02 }, // soft band: counts towards a wake
        { 0.0006, 640, true, true, 0 },
        { 0.0006, 640, false, false, 0 },
        { 0.0005, 640, true, true, 0 }, // keep-alive threshold itself is sound
        { 0.00049, 640, true, false, 0 },
        { 0.002, 640, true, true, 0 }, // connected: soft sound is sound at once, no soft count
        { 0.001, 640, false, false, 0.02 }, // wake threshold itself counts
        { 0.00099, 640, false, false, 0 },
        { 0.5, 0, false, false, 0 }, // empty packet
        { 0.5, -640, false, false, 0 },
        { kNaN, 640, true, false, 0 },
        { kInfinity, 640, true, false, 0 },
    };
    for (const Case& c : cases) {
        AudioActivityDetector detector;
        EXPECT_EQ(detector.observe(c.rms, c.bytes, c.streamActive), c.sound)
            << c.rms << " " << c.bytes << " " << c.streamActive;
        EXPECT_DOUBLE_EQ(detector.softDuration(), c.softDuration) << c.rms;
    }
}

TEST(AudioActivityDetector, SoftSoundWakesAfterEightyMillisecondsAndAnyGapStartsOver)
{
    AudioActivityDetector detector;
    // 40 ms packets: the second reaches 80 ms; the count is not cleared by a true result.
    expectSequence(detector, {
                                 { 0.002, 1280, false, false },
                                 { 0.002, 1280, false, true },
                                 { 0.002, 1280, false, true },
                                 { 0.0008, 1280, false, false }, // below the wake level: starts over
                                 { 0.002, 1280, false, false },
                                 { 0.002, 1280, false, true },
                             });
    EXPECT_DOUBLE_EQ(detector.softDuration(), 0.08);

    // A loud packet is sound on its own but also interrupts the soft count.
    expectSequence(detector, {
                                 { 0.05, 640, false, true },
                                 { 0.002, 1280, false, false },
                             });
    // So do an empty packet and a level that is not a number.
    expectSequence(detector, {
                                 { 0.002, 0, false, false },
                                 { 0.002, 1280, false, false },
                                 { kNaN, 1280, false, false },
                                 { 0.002, 1280, false, false },
                             });

    detector.reset();
    EXPECT_EQ(detector.softDuration(), 0);
    EXPECT_FALSE(detector.observe(0.002, 1280, false));
}

TEST(AudioActivityDetector, ManySmallSoftPacketsReachTheWakeDespiteRounding)
{
    // 256 packets of 10 bytes add up to 0.07999999999999967 s in floating point.
    AudioActivityDetector detector;
    for (int index = 0; index < 255; ++index)
        ASSERT_FALSE(detector.observe(0.003, 10, false)) << index;
    EXPECT_TRUE(detector.observe(0.003, 10, false));
}
