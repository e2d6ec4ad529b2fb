#pragma once

#include "validation/harness/ValidationMode.h"

#include <QCoroTask>
#include <QStringList>

namespace sonvela {

// "--validate-translation-health <directory> <fixtures directory>": the health monitor's self-test, the
// bundled voice detector on three speech recordings, silence and a steady tone, the model's own detector,
// the unchanged audio path, the displayed states of a scripted session with the subtitle panel's
// click-through, and one PNG of the status ring per activity state. Writes
// "translation-health-report.json" and one summary line carrying the self-test's assertion count.
class TranslationHealthMode {
public:
    // The speech recordings, read in this order from the fixtures directory.
    static const QStringList& fixtureNames();

    static ValidationMode mode();
    static QCoro::Task<void> run(QStringList arguments);
};

} // namespace sonvela
