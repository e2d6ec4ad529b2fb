#pragma once

#include <QString>

namespace sonvela {

class AuralumeScratchSuite;
class ValidationChecks;

// Proves that the light-effect preferences survive a restart: the suite is written in this process and
// read back by fresh child processes of the program (three switch reads, six size reads), including the
// defaults of an empty suite and the fall-backs of an unknown size and of a size stored as text.
class AuralumePreferenceChecks {
public:
    static void run(ValidationChecks& checks, AuralumeScratchSuite& suite, const QString& executable = {});
};

} // namespace sonvela
