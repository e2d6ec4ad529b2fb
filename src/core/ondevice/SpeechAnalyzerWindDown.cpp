/*
 * Starts a task parented to the application object that cancels the analyzer at once and ignores
 * any exception; the captured pointer keeps the analyzer alive until the task ends.
 */
#include "core/ondevice/SpeechAnalyzerWindDown.h"

#include "core/async/TaskSpawner.h"

#include <QCoreApplication>

namespace sonvela {

void windDownSpeechAnalyzer(std::shared_ptr<SpeechAnalyzer> analyzer)
{
    if (!analyzer)
        return;
    spawnTask(QCoreApplication::instance(), [analyzer](CancellationToken) -> QCoro::Task<void> {
        try {
            co_await analyzer->cancelAndFinishNow();
        } catch (...) {
        }
    });
}

} // namespace sonvela
