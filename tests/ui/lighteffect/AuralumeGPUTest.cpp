#include "ui/lighteffect/AuralumeGPU.h"
#include "ui/lighteffect/AuralumeGPUCache.h"

#include "support/core/EventLoop.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace sonvela {
namespace {

// The process's GPU objects (the cache keeps them; the test holds them only while it runs).
std::shared_ptr<AuralumeGPU> sharedGPU()
{
    std::shared_ptr<AuralumeGPU> gpu;
    bool done = false;
    AuralumeGPUCache::load(nullptr, [&](std::shared_ptr<AuralumeGPU> built) {
        gpu = std::move(built);
        done = true;
    });
    test::runUntil([&] { return done; }, 30000);
    return gpu;
}

// One frame of `sample` at 88 × 40 pixels (44 × 20 pt at 2×), presented at the same size.
QImage render(const AuralumeSample& sample, const char* name)
{
    const std::shared_ptr<AuralumeGPU> gpu = sharedGPU();
    if (!gpu)
        return {};
    AuralumeFrameTarget target;
    const QSize size(88, 40);
    const QImage image = gpu->drawFrame(target, AuralumeUniform(sample, QSizeF(size), QSizeF(size), { 0, 0, 1, 0 }), size);
    gpu->release(target);
    if (!qEnvironmentVariableIsEmpty("SONVELA_SAVE_IMAGES"))
        image.scaled(size * 4).save(QDir(qEnvironmentVariable("SONVELA_SAVE_IMAGES")).filePath(QString::fromLatin1(name) + ".png"));
    return image;
}

struct Pixel {
    int r, g, b, a;
};

Pixel at(const QImage& image, int x, int y)
{
    const uchar* p = image.constScanLine(y) + 4 * x;
    return { p[0], p[1], p[2], p[3] };
}

void expectPremultipliedAndClearOutside(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const Pixel p = at(image, x, y);
            ASSERT_TRUE(p.r <= p.a && p.g <= p.a && p.b <= p.a) << x << "," << y;
        }
    // The capsule's corners lie outside the stadium.
    for (const QPoint corner : { QPoint(0, 0), QPoint(87, 0), QPoint(0, 39), QPoint(87, 39), QPoint(2, 2) }) {
        const Pixel p = at(image, corner.x(), corner.y());
        EXPECT_EQ(p.a, 0) << corner.x() << "," << corner.y();
    }
}

AuralumeSample settled(AuralumeMode mode, double logo)
{
    AuralumeSample sample = AuralumeSample::preset(mode);
    sample.logo = logo;
    sample.phase = 2.0;
    return sample;
}

// How the application goes in applicationGoesDuringTheBuild: its object goes (as at the end of main), or its event
// loop quits first (as when the user quits) and its object goes after.
enum class Going { objectGoes, quitsThenObjectGoes };

long long steadyNanoseconds()
{
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count());
}

// The application goes while the build's first step is inside a driver that takes stepMs to return (a
// stand-in); the process then exits with status 0 when the build ran no further step, 2 when it did. Just
// before it starts to go, it writes "going at <ns>" on standard error, and after each message it writes
// "written at <ns>": the steady clock's readings, which are the same across processes.
[[noreturn]] void applicationGoesDuringTheBuild(int stepMs, Going going = Going::objectGoes)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
        std::fprintf(stderr, "%s\nwritten at %lld\n", qPrintable(message), steadyNanoseconds());
    });
    static std::atomic<int> steps { 0 };
    AuralumeGPUCache::setBuildStepForTesting([stepMs] {
        if (steps++ == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    });
    AuralumeGPUCache::load(nullptr, [](std::shared_ptr<AuralumeGPU>) {});
    const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (steps == 0 && std::chrono::steady_clock::now() < by)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (AuralumeGPUCache::buildPath() != std::string("worker"))
        std::exit(4); // no shared context here: nothing runs on a worker
    std::fprintf(stderr, "going at %lld\n", steadyNanoseconds());
    std::fflush(stderr);
    if (going == Going::quitsThenObjectGoes) {
        QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
        QCoreApplication::exec();
    }
    // As at the end of main; main's own application object never goes, as this process ends here.
    QCoreApplication::instance()->~QCoreApplication();
    std::exit(steps == 1 ? 0 : 2);
}

// Matches the standard error of applicationGoesDuringTheBuild when it holds `text`, and records how long
// after it began to go the process wrote its last word (the last message, whatever it said): read from the
// process's own stamps, so that however late a loaded machine lets this side see the process end, only the
// process's own waiting counts.
class EndedAfterGoing : public ::testing::MatcherInterface<const std::string&> {
public:
    EndedAfterGoing(std::string text, std::shared_ptr<std::optional<std::chrono::milliseconds>> took)
        : m_text(std::move(text))
        , m_took(std::move(took))
    {
    }

    bool MatchAndExplain(const std::string& output, ::testing::MatchResultListener*) const override
    {
        const size_t textAt = output.find(m_text);
        if (textAt == std::string::npos)
            return false;
        const std::string going = "going at ";
        const std::string written = "written at ";
        const size_t goingAt = output.find(going);
        const size_t writtenAt = output.rfind(written);
        if (goingAt != std::string::npos && writtenAt != std::string::npos)
            *m_took = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::nanoseconds(std::stoll(output.substr(writtenAt + written.size())))
                - std::chrono::nanoseconds(std::stoll(output.substr(goingAt + going.size()))));
        return true;
    }
    void DescribeTo(std::ostream* os) const override { *os << "contains \"" << m_text << "\""; }

private:
    std::string m_text;
    std::shared_ptr<std::optional<std::chrono::milliseconds>> m_took;
};

// A build still running when the application goes stops before its next step, and the GPU objects go
// once it has ended. A driver that does not return within the bounded wait leaves the objects it uses
// and the platform under them in place: the process ends at once, as failed, instead of tearing them
// down under the build.
TEST(AuralumeGPUTest, TheApplicationGoingGivesUpTheBuildAndNeverTearsDownUnderIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(applicationGoesDuringTheBuild(1000), ::testing::ExitedWithCode(0), "");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EXIT(applicationGoesDuringTheBuild(120000), ::testing::ExitedWithCode(EXIT_FAILURE),
        "light effect: the shader build did not end in time");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(90));
}

// Quitting waits for a stuck build once: the wait as the event loop quits and the wait as the application
// object goes share the one 10 s bound, instead of waiting 10 s each. The process is timed to its last word;
// the limit here is the bound with a generous margin.
TEST(AuralumeGPUTest, QuittingDuringAStuckBuildWaitsForItWithinOneBound)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto took = std::make_shared<std::optional<std::chrono::milliseconds>>();
    EXPECT_EXIT(applicationGoesDuringTheBuild(120000, Going::quitsThenObjectGoes), ::testing::ExitedWithCode(EXIT_FAILURE),
        ::testing::Matcher<const std::string&>(new EndedAfterGoing("light effect: the shader build did not end in time", took)));
    ASSERT_TRUE(took->has_value());
    EXPECT_LT(**took, std::chrono::seconds(15)) << "the process gave up " << (*took)->count() << " ms after it began to quit";
}

TEST(AuralumeGPUTest, BuildsOnceOnAWorkerAndAnswersLaterCallersAtOnce)
{
    // Two callers waiting for the one build get the same objects, in the order they asked.
    ASSERT_FALSE(AuralumeGPUCache::resolved());
    std::vector<std::pair<int, std::shared_ptr<AuralumeGPU>>> answers;
    AuralumeGPUCache::load(nullptr, [&](std::shared_ptr<AuralumeGPU> gpu) { answers.emplace_back(1, std::move(gpu)); });
    AuralumeGPUCache::load(nullptr, [&](std::shared_ptr<AuralumeGPU> gpu) { answers.emplace_back(2, std::move(gpu)); });
    EXPECT_TRUE(answers.empty());
    ASSERT_TRUE(sharedGPU()) << "no OpenGL 3.3 context or the shader build failed";
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].first, 1);
    EXPECT_EQ(answers[1].first, 2);
    EXPECT_EQ(answers[0].second, answers[1].second);
    answers.clear();
    EXPECT_STREQ(AuralumeGPUCache::buildPath(), "worker");
    const std::shared_ptr<AuralumeGPU> first = sharedGPU();
    std::shared_ptr<AuralumeGPU> later;
    bool called = false;
    AuralumeGPUCache::load(nullptr, [&](std::shared_ptr<AuralumeGPU> gpu) {
        later = std::move(gpu);
        called = true;
    });
    EXPECT_TRUE(called);
    EXPECT_EQ(later, first);
}

// A frame submitted without waiting is complete once its fence has signalled, and is the very image the
// waiting draw gives; a second submission while it is in flight is refused; a target released with a
// frame in flight frees its framebuffer and fence.
TEST(AuralumeGPUTest, AFrameSubmittedWithoutWaitingIsTheWaitedForFrameAndReleasesCleanly)
{
    const std::shared_ptr<AuralumeGPU> gpu = sharedGPU();
    ASSERT_TRUE(gpu);
    const int before = AuralumeGPU::liveTargetObjects();
    const QSize size(88, 40);
    const AuralumeUniform waiting(settled(AuralumeMode::waiting, 0), QSizeF(size), QSizeF(size), { 0, 0, 1, 0 });
    const AuralumeUniform idle(settled(AuralumeMode::idle, 1), QSizeF(size), QSizeF(size), { 0, 0, 1, 0 });

    AuralumeFrameTarget target;
    EXPECT_TRUE(target.framebuffer == nullptr);
    EXPECT_TRUE(gpu->frameReady(target));
    EXPECT_TRUE(gpu->takeFrame(target).isNull());
    ASSERT_TRUE(gpu->submitFrame(target, waiting, size));
    EXPECT_TRUE(target.inFlight());
    EXPECT_FALSE(gpu->submitFrame(target, idle, size));
    ASSERT_TRUE(gpu->frameReady(target, 5000));
    const QImage submitted = gpu->takeFrame(target);
    EXPECT_FALSE(target.inFlight());
    EXPECT_EQ(AuralumeGPU::liveTargetObjects(), before + 1); // the framebuffer stays

    AuralumeFrameTarget other;
    const QImage waited = gpu->drawFrame(other, waiting, size);
    gpu->release(other);
    ASSERT_FALSE(waited.isNull());
    EXPECT_EQ(submitted, waited);
    // The read-back is top row first: the lower rim (bright in the quiet glass) sits in the last row.
    const QImage quiet = gpu->drawFrame(target, idle, size);
    EXPECT_GT(at(quiet, 44, 39).a, at(quiet, 44, 0).a);

    ASSERT_TRUE(gpu->submitFrame(target, waiting, size));
    const GLsync fence = target.fence;
    const GLuint framebuffer = target.framebuffer->handle();
    EXPECT_EQ(AuralumeGPU::liveTargetObjects(), before + 2);
    gpu->release(target);
    EXPECT_FALSE(target.inFlight());
    EXPECT_EQ(AuralumeGPU::liveTargetObjects(), before);
    ASSERT_TRUE(gpu->context()->makeCurrent(gpu->m_surface.get()));
    QOpenGLExtraFunctions* gl = gpu->context()->extraFunctions();
    EXPECT_FALSE(gl->glIsSync(fence));
    EXPECT_FALSE(gl->glIsFramebuffer(framebuffer));
    gpu->context()->doneCurrent();
}

// The warning tints replace every colour: the centre of the stalled light is amber, of the error light red.
TEST(AuralumeGPUTest, TintedStatesShowTheirTintAtTheCentre)
{
    for (const auto& [mode, name] : { std::pair { AuralumeMode::stalled, "stalled" }, std::pair { AuralumeMode::error, "error" } }) {
        const QImage image = render(settled(mode, 0), name);
        ASSERT_FALSE(image.isNull());
        expectPremultipliedAndClearOutside(image);
        const Pixel centre = at(image, 44, 20);
        SCOPED_TRACE(name);
        EXPECT_GT(centre.a, 40);
        EXPECT_GT(centre.r, 2 * centre.b);
        if (mode == AuralumeMode::stalled)
            EXPECT_TRUE(centre.r > centre.g && centre.g > centre.b) << centre.r << " " << centre.g << " " << centre.b;
        else
            EXPECT_GT(centre.r, 2 * centre.g);
    }
}

// Without saturation every colour collapses to the pale (0.89, 0.94, 0.98): blue ≥ green ≥ red, close together.
TEST(AuralumeGPUTest, UnsaturatedLightIsPale)
{
    AuralumeSample sample = settled(AuralumeMode::idle, 0);
    sample.amp = 0.94;
    sample.bright = 1;
    const QImage image = render(sample, "pale");
    ASSERT_FALSE(image.isNull());
    expectPremultipliedAndClearOutside(image);
    const Pixel centre = at(image, 44, 20);
    EXPECT_GT(centre.a, 60);
    EXPECT_GE(centre.b + 1, centre.g);
    EXPECT_GE(centre.g + 1, centre.r);
    EXPECT_LT(centre.b - centre.r, centre.a / 5);
}

// Waiting draws the saturated faceted light; connecting the cool blue-cyan look (blue above red).
TEST(AuralumeGPUTest, SaturatedStatesAreColouredAndCoolStatesBlue)
{
    const QImage waiting = render(settled(AuralumeMode::waiting, 0), "waiting");
    ASSERT_FALSE(waiting.isNull());
    expectPremultipliedAndClearOutside(waiting);
    int coloured = 0;
    for (int x = 20; x < 68; ++x) {
        const Pixel p = at(waiting, x, 20);
        coloured += std::max({ p.r, p.g, p.b }) - std::min({ p.r, p.g, p.b }) > 60 ? 1 : 0;
    }
    EXPECT_GT(coloured, 10);

    const QImage connecting = render(settled(AuralumeMode::connecting, 0), "connecting");
    ASSERT_FALSE(connecting.isNull());
    expectPremultipliedAndClearOutside(connecting);
    const Pixel centre = at(connecting, 44, 20);
    EXPECT_GT(centre.b, centre.r + 40);
}

// With the wordmark fully shown (W = 1, so no brightness) the quiet program draws the bare glass: the
// clear centre holds only the 0.065 material of the dark body, and the rim outlines the 44 × 20 capsule.
TEST(AuralumeGPUTest, TheQuietProgramDrawsTheBareGlassUnderTheWordmark)
{
    const QImage image = render(settled(AuralumeMode::idle, 1), "quiet-bare");
    ASSERT_FALSE(image.isNull());
    expectPremultipliedAndClearOutside(image);
    const Pixel centre = at(image, 44, 20);
    EXPECT_NEAR(centre.a, 0.065 * 255, 2.5);
    EXPECT_LE(centre.r, 2);
    EXPECT_LE(centre.b, 3);
    // The lower rim, in the bottom pixel row, is brighter and more opaque than the centre.
    const Pixel rim = at(image, 44, 39);
    EXPECT_GT(rim.a, centre.a);
    EXPECT_GT(rim.g, centre.g + 5);
}

// The colour program without brightness (wordmark weight just below the quiet threshold is impossible, so
// brightness is set to 0 directly): the same clear centre as the quiet glass.
TEST(AuralumeGPUTest, TheColourProgramWithoutBrightnessKeepsTheClearCentre)
{
    AuralumeSample sample = settled(AuralumeMode::waiting, 0);
    sample.bright = 0;
    const QImage image = render(sample, "colour-dark");
    ASSERT_FALSE(image.isNull());
    expectPremultipliedAndClearOutside(image);
    EXPECT_NEAR(at(image, 44, 20).a, 0.065 * 255, 2.5);
}

// The muted look (neutral 1) uses the quiet program with its thinner material and a band-following well.
TEST(AuralumeGPUTest, TheMutedLookIsAPaleQuietBand)
{
    const QImage image = render(settled(AuralumeMode::mute, 0), "mute");
    ASSERT_FALSE(image.isNull());
    expectPremultipliedAndClearOutside(image);
    const Pixel centre = at(image, 44, 20);
    EXPECT_GT(centre.a, 60);
    EXPECT_LT(std::max({ centre.r, centre.g, centre.b }) - std::min({ centre.r, centre.g, centre.b }), centre.a / 4);
}

} // namespace
} // namespace sonvela
