#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>

namespace sonvela {

// One validation mode as the command-line dispatch sees it: its option, how many arguments follow it,
// the failure prefix of its failure line, and its entry point. A task mode runs as one task on the main
// thread while the event loop turns; a synchronous mode runs before the event loop. Returning normally
// means the mode passed (status 0); a thrown error becomes the failure line and status 1.
struct ValidationMode {
    QString option;
    int argumentCount = 1;
    QString failurePrefix;
    // Exactly one of the two is set.
    std::function<QCoro::Task<void>(QStringList arguments)> run;
    std::function<void(QStringList arguments)> runSynchronously;
};

} // namespace sonvela
