/*
 * Runs one mode end to end: creates the output directory, awaits the body, writes the report of
 * its values and prints the summary.
 */
#include "validation/harness/ValidationRun.h"

#include "validation/harness/ValidationReport.h"
#include "validation/harness/ValidationSummary.h"

namespace sonvela {

ValidationRun::ValidationRun(ValidationOutputDirectory output, ValidationChecks::ErrorFactory makeError)
    : m_output(std::move(output))
    , m_checks(std::move(makeError))
{
}

QCoro::Task<void> ValidationRun::perform(Definition definition, QString directory, Body body)
{
    ValidationRun run(ValidationOutputDirectory::create(directory), definition.makeError);
    const QJsonObject values = co_await body(run);
    // Reached only when the body returns, so a failed check leaves no report and no summary.
    ValidationReport(run.checks(), values).write(run.output(), definition.reportFileName);
    ValidationSummary::print(definition.successLabel, run.checks().count(), definition.successTail);
}

} // namespace sonvela
