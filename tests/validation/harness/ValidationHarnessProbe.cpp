// One probe mode run through the command-line dispatch's task runner. The scenario comes from
// SONVELA_PROBE_SCENARIO: "pass" (three checks and a report), "fail" (the second check fails) or
// "wait" (a wait for a condition that never holds).

#include "entry/CommandLineDispatch.h"
#include "validation/harness/ValidationRun.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QTimer>

namespace {

using namespace sonvela;

QCoro::Task<void> probe(QStringList arguments)
{
    const QString scenario = qEnvironmentVariable("SONVELA_PROBE_SCENARIO");
    ValidationRun::Definition definition;
    definition.reportFileName = QStringLiteral("probe-report.json");
    definition.successLabel = QStringLiteral("探针验证通过：");
    definition.successTail = QStringLiteral("项，全部通过。");
    definition.makeError = ValidationChecks::credentialErrors();
    // Lambdas and other objects with destructors are named before a co_await that takes them: g++ 12
    // destroys such temporaries of a co_await expression twice.
    ValidationRun::Body body = [scenario](ValidationRun& run) -> QCoro::Task<QJsonObject> {
        run.checks().check(true, QStringLiteral("第一项检查"));
        run.checks().check(scenario != QStringLiteral("fail"), QStringLiteral("第二项检查"));
        bool ready = false;
        QTimer::singleShot(30, [&ready] { ready = true; });
        std::function<bool()> condition = [&ready, scenario] { return ready && scenario != QStringLiteral("wait"); };
        co_await run.checks().waitUntil(std::move(condition), 0.3, QStringLiteral("第三项检查"),
            QStringLiteral("第三项检查超时"));
        co_return QJsonObject { { QStringLiteral("passed"), true },
            { QStringLiteral("value"), qEnvironmentVariableIntValue("SONVELA_PROBE_VALUE") },
            { QStringLiteral("another_key"), QStringLiteral("a") } };
    };
    co_await ValidationRun::perform(std::move(definition), arguments.at(0), std::move(body));
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    CommandLineMode mode;
    mode.option = QStringLiteral("--validate-probe");
    mode.argumentCount = 1;
    mode.kind = CommandLineModeKind::task;
    mode.failurePrefix = QStringLiteral("探针验证失败：");
    mode.taskEntry = probe;
    const CommandLineDispatch dispatch({ mode });
    const CommandLineDecision decision = dispatch.decide(QCoreApplication::arguments());
    if (!decision.mode)
        return 3;
    return CommandLineDispatch::runTask(*decision.mode, decision.arguments);
}
