#pragma once

#include "core/history/SubtitleHistoryLibrary.h"
#include "core/history/SubtitleSessionArchive.h"

#include <QCoroTask>
#include <QString>
#include <QUuid>
#include <memory>
#include <optional>

namespace sonvela {

class ValidationRun;

// The archive and store scenarios of the history validation, on the real file system inside the run's
// output directory: 25 checks, appended to the run's check list in order. The stores and readers live as
// long as this object; the second store is what the history window render shows afterwards.
//
// Folders it leaves in the output directory: "archive-<UUID>" (the scenarios' archive, with the first
// session's file and a corrupt file), "blocked-<UUID>" (the archive of the unwritable-disk scenario) and
// the export file "UTF8-字幕.txt".
class HistoryLibraryScenarios {
public:
    static constexpr double t0 = 1790960400.0; // 2026-10-02 17:00:00 UTC
    static inline const QString ownerA = QString(64, u'a');
    static inline const QString ownerB = QString(64, u'b');
    static constexpr int readyPollLimit = 200;
    static constexpr int messagePollLimit = 100;

    explicit HistoryLibraryScenarios(ValidationRun& run);
    ~HistoryLibraryScenarios();

    HistoryLibraryScenarios(const HistoryLibraryScenarios&) = delete;
    HistoryLibraryScenarios& operator=(const HistoryLibraryScenarios&) = delete;

    // Runs every scenario; the first failed check ends it with the history validation's failure.
    QCoro::Task<void> perform();

    // Valid after perform(): the store opened on the archive root in the middle of the scenarios.
    SubtitleHistoryLibrary& secondStore() const { return *m_second; }
    const QString& archiveRoot() const { return m_archiveRoot; }
    const QString& blockedPath() const { return m_blockedPath; }

    // Returns once the store has finished loading; after 200 polls 10 ms apart fails with
    // "记录库读取超时".
    static QCoro::Task<void> ready(SubtitleHistoryLibrary& store);

private:
    QCoro::Task<void> mergeAndExport();
    QCoro::Task<void> stopReconnectAndRestart();
    QCoro::Task<void> secondInstance();
    void permissionsCorruptionAndEscape();
    QCoro::Task<void> diskFailure();

    SubtitleSessionArchive::LoadResult readerLoad() const;

    ValidationRun& m_run;
    QString m_archiveRoot;
    QString m_blockedPath;
    SubtitleSessionArchive m_reader;
    std::unique_ptr<SubtitleHistoryLibrary> m_first;
    std::unique_ptr<SubtitleHistoryLibrary> m_second;
    std::unique_ptr<SubtitleHistoryLibrary> m_failing;
    std::unique_ptr<SubtitleSessionArchive> m_recoveryReader;
    QUuid m_firstID;
    QUuid m_secondID;
    QUuid m_fixtureID;
};

} // namespace sonvela
