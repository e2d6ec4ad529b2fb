#pragma once

// What every benchmark program needs before its first run: the application object (a QCoreApplication,
// or a QApplication for the window benchmarks), made once and kept for the whole program; and the process's
// CPU time, which the benchmarks report beside their wall-clock figures.

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <vector>

namespace sonvela::test {

template <typename Application = QCoreApplication>
void ensureApplication()
{
    if (QCoreApplication::instance() != nullptr)
        return;
    static int argc = 1;
    static char name[] = "sonvela-benchmark";
    static char* argv[] = { name, nullptr };
    new Application(argc, argv); // lives for the whole program
}

// The CPU time the whole process has used so far, all its threads together (Qt hands parts of large image
// conversions to its thread pool), in seconds.
inline double processCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The process's CPU time while a plain event loop turns for `milliseconds` (the measurement adds no polling
// of its own), in seconds.
inline double processCpuSecondsWhileTheLoopTurns(int milliseconds)
{
    const double before = processCpuSeconds();
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
    return processCpuSeconds() - before;
}

// The middle value (the mean of the two middle values for an even count); 0 for none.
inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.size() % 2 == 1 ? values[values.size() / 2]
                                   : (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2;
}

} // namespace sonvela::test
