#pragma once

#include <QByteArray>
#include <QObject>

#include <functional>
#include <memory>

namespace sonvela {

class AuralumeGPU;

// Builds the light effect's GPU objects once per process, away from the main thread: the rendering
// context is made on the main thread, and a second context sharing its objects compiles and links both
// programs on a worker thread. When the platform cannot share contexts, the programs are built on the
// main thread when the result is published. Every caller gets the result on the main thread, in the
// order it asked; a failed build is final (every later caller gets none at once). When the application
// goes, a build still running is given up before its next step and waited for a bounded time; a build
// that does not end by then ends the process at once, as failed (its objects and the platform under
// them cannot go while it runs).
class AuralumeGPUCache {
public:
    using Completion = std::function<void(std::shared_ptr<AuralumeGPU>)>;

    // Calls `completion` with the GPU objects (or none when they cannot be built): at once when the build
    // has finished, else queued on the main thread after the build. A completion whose `guard` is gone by
    // then is skipped.
    static void load(QObject* guard, Completion completion);

    // True once the build has finished, with or without a result.
    static bool resolved();
    // How the programs were built: "worker" (a shared context on a worker thread), "main" (no sharing:
    // on the main thread) or "" before a build.
    static const char* buildPath();

    // Replaces the fragment texts of the next build (tests force a failed build with this).
    static void setFragmentSourcesForTesting(const QByteArray& colour, const QByteArray& quiet);
    // Runs `step` on the build's worker thread before each step of the next build (tests stand in a
    // driver that is slow to return with it).
    static void setBuildStepForTesting(std::function<void()> step);
};

} // namespace sonvela
