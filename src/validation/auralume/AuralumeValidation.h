#pragma once

#include "validation/harness/ValidationMode.h"

#include <QCoroTask>
#include <QStringList>

namespace sonvela {

// "--validate-auralume <directory>": the light effect from the application model down to the pixels. The
// integration stage ("integration-report.json"), then the desktop stage: a scratch preference suite read
// back by restarted copies of this program, the motion's rules, the fixed-phase pixel sub-run
// ("fixed-pixels") and the quiet-quality sub-run ("quiet-quality"), each printing its own line.
class AuralumeValidation {
public:
    static inline const QString failurePrefix = QStringLiteral("Auralume验收失败：");

    static ValidationMode mode();
    static QCoro::Task<void> run(QStringList arguments);
};

} // namespace sonvela
