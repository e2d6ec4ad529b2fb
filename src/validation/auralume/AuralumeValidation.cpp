/*
 * Runs the light-effect validation as one asynchronous mode: the integration stage, then the
 * desktop stage. The desktop stage creates the scratch suite and a shared checks object, runs the
 * preference and motion checks, and awaits the pixel and quality sub-runs, each in its own
 * subdirectory. It then runs the on-screen and release phases on one desktop scene, and the checks
 * object travels through all of these steps.
 */
#include "validation/auralume/AuralumeValidation.h"

#include "validation/auralume/AuralumeDesktopScene.h"
#include "validation/auralume/AuralumeIntegrationValidation.h"
#include "validation/auralume/AuralumeOnScreenPhase.h"
#include "validation/auralume/AuralumeReleasePhase.h"
#include "validation/auralume/AuralumeMotionChecks.h"
#include "validation/auralume/AuralumePixelValidation.h"
#include "validation/auralume/AuralumePreferenceChecks.h"
#include "validation/auralume/AuralumeQualityValidation.h"
#include "validation/auralume/AuralumeScratchSuite.h"
#include "validation/harness/ValidationChecks.h"
#include "validation/harness/ValidationOutputDirectory.h"

namespace sonvela {

namespace {

// The desktop stage. The scratch suite is removed on every way out, after whatever the stage showed has
// been closed.
QCoro::Task<void> desktopStage(ValidationOutputDirectory output)
{
    AuralumeScratchSuite suite;
    ValidationChecks checks(ValidationChecks::failuresOf(QStringLiteral("NativeValidation")));
    AuralumePreferenceChecks::run(checks, suite);
    AuralumeMotionChecks::run(checks);
    const ValidationOutputDirectory fixedPixels = output.subdirectory(QStringLiteral("fixed-pixels"));
    const QString label = QStringLiteral("after");
    co_await AuralumePixelValidation::run(fixedPixels, label);
    const ValidationOutputDirectory quietQuality = output.subdirectory(QStringLiteral("quiet-quality"));
    co_await AuralumeQualityValidation::run(quietQuality);

    // On screen beside the real subtitle panel; the scene closes before the suite goes.
    AuralumeDesktopScene scene(output.filePath(QStringLiteral("desktop-preferences.json")));
    // The release phase takes the on-screen phase's result, so the two must run in this order on
    // the same scene.
    const AuralumeOnScreenPhase::Result onScreen = co_await AuralumeOnScreenPhase::run(scene, checks, output);
    co_await AuralumeReleasePhase::run(scene, checks, output, onScreen);
}

} // namespace

ValidationMode AuralumeValidation::mode()
{
    // Pairs the command-line flag with the failure prefix and with run as the entry point.
    return { QStringLiteral("--validate-auralume"), 1, failurePrefix, run, {} };
}

QCoro::Task<void> AuralumeValidation::run(QStringList arguments)
{
    // The first argument names the output directory that both stages write into.
    const ValidationOutputDirectory output = ValidationOutputDirectory::create(arguments.at(0));
    co_await AuralumeIntegrationValidation::run(output);
    // The desktop stage starts only after the integration task has completed; an exception from
    // the integration stage skips it.
    co_await desktopStage(output);
}

} // namespace sonvela
