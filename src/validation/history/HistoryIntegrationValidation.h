#pragma once

#include "validation/harness/ValidationFailure.h"

#include <QCoroTask>
#include <QString>

namespace sonvela {

// The second stage of "--validate-history-library": three translation sentences fed to a
// display-validation model through its session controller's real event path, across a silence pause and
// a new upstream namespace, must stay lines of one history session, and the controller's real stop path
// must get that session finished into the model's archive ("model-history-<UUID>" in the output
// directory, owner "local"). Writes "history-integration-report.json" and one pass line. No provider,
// capture or account service is used.
class HistoryIntegrationValidation {
public:
    static inline const QString errorDomain = QStringLiteral("HistoryIntegration");
    static inline const QString reportFileName = QStringLiteral("history-integration-report.json");
    static inline const QString passLine = QStringLiteral("字幕记录集成验证通过：句子回调、自动恢复与实际停止路径通过。");

    static QCoro::Task<void> run(QString directory);

    // Domain "HistoryIntegration", code 1.
    static ValidationFailure failure(const QString& message);
};

} // namespace sonvela
