#pragma once

#include "validation/harness/ValidationChecks.h"
#include "validation/harness/ValidationOutputDirectory.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <functional>

namespace sonvela {

// The shape most modes share: create the output directory, run the checks, and only when every check
// has passed write the report (the body's values plus "checks") and print the summary line. Any error
// leaves perform() before the report is written; files already written stay.
class ValidationRun {
public:
    struct Definition {
        QString reportFileName; // ends in "-report.json"
        QString successLabel; // ends in "："
        QString successTail;
        ValidationChecks::ErrorFactory makeError;
    };
    // Runs the checks through run.checks() and returns the mode's own report values. Hold the body (and
    // any lambda handed to a co_await) in a named variable first: g++ 12 destroys lambda temporaries of a
    // co_await expression twice.
    using Body = std::function<QCoro::Task<QJsonObject>(ValidationRun& run)>;

    static QCoro::Task<void> perform(Definition definition, QString directory, Body body);

    ValidationOutputDirectory& output() { return m_output; }
    ValidationChecks& checks() { return m_checks; }

private:
    ValidationRun(ValidationOutputDirectory output, ValidationChecks::ErrorFactory makeError);

    ValidationOutputDirectory m_output;
    ValidationChecks m_checks;
};

} // namespace sonvela
