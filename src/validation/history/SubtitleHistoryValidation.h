#pragma once

#include "validation/harness/ValidationFailure.h"
#include "validation/harness/ValidationMode.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

namespace sonvela {

// "--validate-history-library <directory>": two stages in one process. The first drives the real
// history store and archive through scratch archives inside the directory (merging, interruption,
// export, deletion, owners, permissions, corrupt files, path escapes, an unwritable disk), renders the
// main window and the history window in both appearances, checks the main window's expansion, writes
// "history-library-report.json" and prints its pass line. The second follows translation events through
// a display-validation model into its archive (HistoryIntegrationValidation). Nothing touches the user's
// own history, preferences or keyring.
class SubtitleHistoryValidation {
public:
    static inline const QString option = QStringLiteral("--validate-history-library");
    static inline const QString failurePrefix = QStringLiteral("字幕记录库验证失败：");
    static inline const QString errorDomain = QStringLiteral("Quillory.HistoryValidation");
    static inline const QString reportFileName = QStringLiteral("history-library-report.json");
    static inline const QString exportFileName = QStringLiteral("UTF8-字幕.txt");

    static ValidationMode mode();
    // The whole mode: the first stage, then the integration stage in the same directory.
    static QCoro::Task<void> runMode(QStringList arguments);
    // The first stage: the archive and store scenarios, the renders, the window transitions, the report
    // and the pass line.
    static QCoro::Task<void> run(QString directory);

    // The error of a failed check of the first stage: domain "Quillory.HistoryValidation", code 1.
    static ValidationFailure failure(const QString& message);
};

} // namespace sonvela
