#include "ui/lighteffect/AuralumeGPUCache.h"

#include "ui/lighteffect/AuralumeGPU.h"
#include "ui/lighteffect/AuralumeShaders.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QOffscreenSurface>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include <unistd.h>

namespace sonvela {
namespace {

struct Waiting {
    QPointer<QObject> guard;
    bool guarded = false;
    AuralumeGPUCache::Completion completion;
};

struct CacheState {
    std::shared_ptr<AuralumeGPU> instance;
    bool resolved = false;
    bool loading = false;
    std::vector<Waiting> completions;
    const char* buildPath = "";
    QByteArray colourFragment = AuralumeShaders::colourFragmentSource();
    QByteArray quietFragment = AuralumeShaders::quietFragmentSource();
    // Held on the main thread while the worker builds, so that all of them end on the main thread.
    std::shared_ptr<AuralumeGPU> building;
    std::unique_ptr<QOffscreenSurface> builderSurface;
    std::unique_ptr<QOpenGLContext> builder;
    QPointer<QThread> worker;
    // Set when the application goes: the build stops before its next step.
    std::shared_ptr<std::atomic<bool>> givenUp = std::make_shared<std::atomic<bool>>(false);
    // When the wait for a given-up build ends: set once, by the first of the waits as the application
    // goes (when it quits, then when its object goes), so that together they wait no longer than one.
    std::optional<QDeadlineTimer> quitDeadline;
    std::function<void()> stepForTesting;
};

CacheState& state()
{
    static CacheState cache;
    return cache;
}

// The waiting callers get the result in the order they asked, on the main thread.
void publish(std::shared_ptr<AuralumeGPU> gpu)
{
    CacheState& cache = state();
    cache.instance = std::move(gpu);
    cache.resolved = true;
    cache.loading = false;
    std::vector<Waiting> waiting;
    waiting.swap(cache.completions);
    for (Waiting& entry : waiting) {
        if (entry.guarded && !entry.guard)
            continue;
        entry.completion(cache.instance);
    }
}

// No sharing: the programs are linked in the rendering context itself, on the main thread.
void buildOnMainThread(const std::shared_ptr<AuralumeGPU>& gpu)
{
    CacheState& cache = state();
    cache.buildPath = "main";
    QString error;
    bool built = gpu->m_context->makeCurrent(gpu->m_surface.get())
        && gpu->buildPrograms(*gpu->m_context, cache.colourFragment, cache.quietFragment, error);
    if (gpu->m_context->isValid())
        gpu->m_context->doneCurrent();
    if (!built)
        qWarning().noquote() << "light effect: the shader build failed:" << error;
    publish(built ? gpu : nullptr);
}

// How long a build given up as the application goes is waited for, in all.
constexpr int kQuitWaitMs = 10000;

// Gives the build up and waits for it until the one deadline of the application going; whether it ended.
bool giveUpAndWaitForBuild()
{
    CacheState& cache = state();
    cache.givenUp->store(true);
    if (!cache.quitDeadline)
        cache.quitDeadline = QDeadlineTimer(kQuitWaitMs);
    return !cache.worker || cache.worker->wait(*cache.quitDeadline);
}

// The GPU objects live as long as the application object: they go while its platform still exists,
// after a build still running has ended (it takes well under a second, stops before its next step once
// given up, and is waited for at most 10 s from when the application began to go). A build still inside
// the driver after that uses the builder context, the GPU objects and the platform under them: none of
// it may go, so the process ends at once, as failed.
void releaseInstance()
{
    CacheState& cache = state();
    if (!giveUpAndWaitForBuild()) {
        qWarning() << "light effect: the shader build did not end in time";
        std::fflush(nullptr);
        _exit(EXIT_FAILURE);
    }
    cache.builder.reset();
    cache.builderSurface.reset();
    cache.building.reset();
    cache.instance.reset();
}

void startBuild()
{
    CacheState& cache = state();
    cache.loading = true;
    qAddPostRoutine(releaseInstance);
    const QSurfaceFormat format = AuralumeGPU::surfaceFormat();

    auto gpu = std::make_shared<AuralumeGPU>();
    gpu->m_surface = std::make_unique<QOffscreenSurface>();
    gpu->m_surface->setFormat(format);
    gpu->m_surface->create();
    gpu->m_context = std::make_unique<QOpenGLContext>();
    gpu->m_context->setFormat(format);
    if (!gpu->m_surface->isValid() || !gpu->m_context->create()) {
        qWarning() << "light effect: no OpenGL 3.3 context";
        QMetaObject::invokeMethod(qApp, [] { publish(nullptr); }, Qt::QueuedConnection);
        return;
    }

    // A second context in the same share group compiles on a worker thread; the programs it links are
    // then usable in the rendering context.
    cache.builderSurface = std::make_unique<QOffscreenSurface>();
    cache.builderSurface->setFormat(format);
    cache.builderSurface->create();
    cache.builder = std::make_unique<QOpenGLContext>();
    cache.builder->setFormat(format);
    cache.builder->setShareContext(gpu->m_context.get());
    if (!cache.builderSurface->isValid() || !cache.builder->create()
        || !QOpenGLContext::areSharing(cache.builder.get(), gpu->m_context.get())) {
        cache.builder.reset();
        cache.builderSurface.reset();
        QMetaObject::invokeMethod(qApp, [gpu] { buildOnMainThread(gpu); }, Qt::QueuedConnection);
        return;
    }

    cache.buildPath = "worker";
    cache.building = gpu;
    QThread* mainThread = QThread::currentThread();
    AuralumeGPU* target = gpu.get();
    QOpenGLContext* builder = cache.builder.get();
    QOffscreenSurface* builderSurface = cache.builderSurface.get();
    const QByteArray colour = cache.colourFragment;
    const QByteArray quiet = cache.quietFragment;
    const auto proceed = [givenUp = cache.givenUp, step = cache.stepForTesting] {
        if (step)
            step();
        return !givenUp->load();
    };
    QThread* worker = QThread::create([target, builder, builderSurface, mainThread, colour, quiet, proceed] {
        QString error;
        bool built = builder->makeCurrent(builderSurface);
        if (built) {
            built = target->buildPrograms(*builder, colour, quiet, error, proceed);
            builder->doneCurrent();
        } else {
            error = QStringLiteral("the worker context cannot be made current");
        }
        builder->moveToThread(mainThread);
        QMetaObject::invokeMethod(qApp, [built, error] {
            CacheState& cache = state();
            if (!built)
                qWarning().noquote() << "light effect: the shader build failed:" << error;
            cache.builder.reset();
            cache.builderSurface.reset();
            std::shared_ptr<AuralumeGPU> gpu = std::move(cache.building);
            publish(built ? gpu : nullptr);
        }, Qt::QueuedConnection);
    });
    builder->moveToThread(worker);
    cache.worker = worker;
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    // The build takes well under a second; an application quitting meanwhile gives it up and waits for it
    // briefly (the wait when the application object goes ends at the same deadline).
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, worker, [] { giveUpAndWaitForBuild(); });
    worker->start();
}

} // namespace

void AuralumeGPUCache::load(QObject* guard, Completion completion)
{
    CacheState& cache = state();
    if (cache.resolved) {
        completion(cache.instance);
        return;
    }
    cache.completions.push_back(Waiting { guard, guard != nullptr, std::move(completion) });
    if (!cache.loading)
        startBuild();
}

bool AuralumeGPUCache::resolved()
{
    return state().resolved;
}

const char* AuralumeGPUCache::buildPath()
{
    return state().buildPath;
}

void AuralumeGPUCache::setBuildStepForTesting(std::function<void()> step)
{
    state().stepForTesting = std::move(step);
}

void AuralumeGPUCache::setFragmentSourcesForTesting(const QByteArray& colour, const QByteArray& quiet)
{
    state().colourFragment = colour;
    state().quietFragment = quiet;
}

} // namespace sonvela
