#pragma once

// What every benchmark program needs before its first run: the application object (a QCoreApplication,
// or a QApplication for the window benchmarks), made once and kept for the whole program.

#include <QCoreApplication>

#include <algorithm>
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
