/*
 * Drives the real history store and archive through scenarios in a fresh archive root inside the
 * run's output directory. perform opens the first store for ownerA, waits for it to load, then
 * runs the scenarios in a fixed order, because each one uses what the previous left behind: the
 * first session's ID, the second session, the second store and the single session left after
 * deletion. What reached disk is read through m_reader, an archive reader separate from every
 * store, so no check can pass on a store's memory alone. The unwritable-disk scenario has its own
 * store on the blocked path.
 */
#include "validation/history/HistoryLibraryScenarios.h"

#include "core/async/AsyncWait.h"
#include "core/history/SubtitleArchiveError.h"
#include "core/history/SubtitleSessionFile.h"
#include "validation/harness/ValidationFailure.h"
#include "validation/harness/ValidationRun.h"
#include "validation/history/HistoryValidationFiles.h"
#include "validation/history/SubtitleHistoryValidation.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <functional>

namespace sonvela {

namespace {

using Outcome = SavedSubtitleSession::Outcome;

// Text that the failing store's message must contain once a save has failed.
const QString saveFailureMark = QStringLiteral("暂未保存");
const QString lateDraft = QStringLiteral("迟到的草稿");
const QString finalText = QStringLiteral("我们开始测试字幕。");
const QString unfinishedText = QStringLiteral("日本語と韩语 안녕하세요");
const QString renameTitle = QStringLiteral("技术分享");
// The exported text is a few lines; a file larger than this is not the one just written.
constexpr qint64 exportReadLimit = 1 << 20;

double secondsSinceEpoch()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

QString uuidText(const QUuid& id)
{
    return SubtitleSessionFile::uuidText(id);
}

// One 10 ms sleep on the clock that runs through sleep; a cancelled sleep ends the run.
QCoro::Task<void> pollPause()
{
    CancellationToken never;
    const WaitOutcome outcome = co_await sleepFor(0.01, never, WaitClock::boot);
    if (outcome == WaitOutcome::cancelled)
        throw ValidationFailure::cancellation();
}

// Polls until the condition holds or the limit is reached; the check that follows decides.
QCoro::Task<void> pollUntil(std::function<bool()> condition, int limit)
{
    // The condition is tested before every pause, so one that already holds costs no pause, and a
    // limit of 100 means at most 100 pauses; reaching the limit does not throw.
    for (int count = 0; count < limit && !condition(); ++count)
        co_await pollPause();
}

std::optional<SavedSubtitleSession> sessionWithID(const QList<SavedSubtitleSession>& sessions, const QUuid& id)
{
    for (const SavedSubtitleSession& session : sessions) {
        if (session.id == id)
            return session;
    }
    return std::nullopt;
}

} // namespace

// Each folder name gets a new random UUID, so no folder from an earlier run is met, and
// writePlain, which refuses an existing path, can create the blocked file. m_reader is declared
// after m_archiveRoot, so it is built on the already initialized root.
HistoryLibraryScenarios::HistoryLibraryScenarios(ValidationRun& run)
    : m_run(run)
    , m_archiveRoot(run.output().filePath(QStringLiteral("archive-") + uuidText(QUuid::createUuid())))
    , m_blockedPath(run.output().filePath(QStringLiteral("blocked-") + uuidText(QUuid::createUuid())))
    , m_reader(m_archiveRoot)
{
}

HistoryLibraryScenarios::~HistoryLibraryScenarios() = default;

// Returns at once when the store is not loading; otherwise it pauses 10 ms between tests and
// throws on the 200th pause, about 2 s.
QCoro::Task<void> HistoryLibraryScenarios::ready(SubtitleHistoryLibrary& store)
{
    int count = 0;
    while (store.loading()) {
        co_await pollPause();
        if (++count >= readyPollLimit)
            throw SubtitleHistoryValidation::failure(QStringLiteral("记录库读取超时"));
    }
}

SubtitleSessionArchive::LoadResult HistoryLibraryScenarios::readerLoad() const
{
    return m_reader.load(ownerA);
}

// permissionsCorruptionAndEscape is synchronous, and it expects the single session that
// secondInstance leaves on disk.
QCoro::Task<void> HistoryLibraryScenarios::perform()
{
    m_first = std::make_unique<SubtitleHistoryLibrary>(m_archiveRoot);
    m_first->switchOwner(ownerA);
    co_await ready(*m_first);

    co_await mergeAndExport();
    co_await stopReconnectAndRestart();
    co_await secondInstance();
    permissionsCorruptionAndEscape();
    co_await diskFailure();
}

QCoro::Task<void> HistoryLibraryScenarios::mergeAndExport()
{
    ValidationChecks& checks = m_run.checks();
    SubtitleHistoryLibrary& first = *m_first;

    // Three revisions of one sentence: a draft, the final text and a late draft.
    first.begin(QStringLiteral("自动识别"), QStringLiteral("中文"), t0);
    // With no active session this is the null UUID, so later lookups by it fail their checks
    // instead of crashing.
    m_firstID = first.activeID().value_or(QUuid());
    const QString lineA1 = QStringLiteral("connection-A:1");
    // All three revisions share one key, at t0+1, t0+2 and t0+3; the store must keep one entry
    // holding the final text and the first receipt time, so the later draft loses.
    first.accept(lineA1, QStringLiteral("我们开始"), false, t0 + 1);
    first.accept(lineA1, finalText, true, t0 + 2);
    first.accept(lineA1, lateDraft, false, t0 + 3);
    co_await first.flush();

    // Seen through the reader, the unfinished session looks like a record left by a restart, which
    // is why the check below expects the interrupted outcome and an end time.
    const SubtitleSessionArchive::LoadResult merged = readerLoad();
    const bool oneLine = merged.sessions.size() == 1 && merged.sessions.first().entries.size() == 1;
    checks.check(oneLine, QStringLiteral("增量字幕合并保存为一句"));
    // first() and at(0) rely on the failed check above ending the run when there is not exactly
    // one line.
    const SavedSubtitleSession& saved = merged.sessions.first();
    const SavedSubtitleEntry& line = saved.entries.at(0);
    checks.check(line.text == finalText && line.isFinal, QStringLiteral("迟到草稿不会覆盖定稿"));
    checks.check(saved.outcome == Outcome::interrupted && saved.endedAt.has_value(),
        QStringLiteral("未正常结束的磁盘记录重启后标记中断"));
    checks.check(line.receivedAt == t0 + 1, QStringLiteral("更新保留首次收到这句的时间"));

    // The export of the live session, untimed and timed, and as a real UTF-8 file.
    first.accept(QStringLiteral("connection-A:2"), unfinishedText, false, t0 + 5);
    co_await first.flush();
    const std::optional<SavedSubtitleSession> live = first.session(m_firstID);
    const QString untimed = live ? live->exportedText(false) : QString();
    const QString timed = live ? live->exportedText(true) : QString();
    // The session began at t0, so entries at t0+1 and t0+5 read [00:01] and [00:05] in the timed
    // export; the untimed text has no stamps and marks the unfinished draft.
    checks.check(live && !untimed.contains(QStringLiteral("[00:")) && untimed.contains(QStringLiteral("【未完成】") + unfinishedText),
        QStringLiteral("纯文本包含译文和未完成标记"));
    checks.check(live && timed.contains(QStringLiteral("[00:01]")) && timed.contains(QStringLiteral("[00:05]")),
        QStringLiteral("时间戳从本次会话开始计算"));
    bool sameStamps = live.has_value();
    if (live) {
        for (const SavedSubtitleEntry& entry : live->entries)
            sameStamps = sameStamps && timed.contains(live->elapsedTimestamp(entry));
    }
    checks.check(sameStamps, QStringLiteral("查看与导出使用相同会话时间戳"));
    // Written beside the name and renamed over it: whatever stands at the name (a link included) is
    // replaced, never followed. The read refuses anything but a regular file of at most 1 MiB.
    const ValidationOutputDirectory& output = m_run.output();
    // The file is read back and compared with the untimed text, so any loss of CJK characters in
    // the UTF-8 round trip fails the check.
    output.replaceFile(SubtitleHistoryValidation::exportFileName, untimed.toUtf8());
    const QByteArray exported = output.readFile(SubtitleHistoryValidation::exportFileName, exportReadLimit);
    checks.check(QString::fromUtf8(exported) == untimed, QStringLiteral("真实 UTF-8 文本文件中日韩字符完整"));
}

QCoro::Task<void> HistoryLibraryScenarios::stopReconnectAndRestart()
{
    ValidationChecks& checks = m_run.checks();
    SubtitleHistoryLibrary& first = *m_first;

    // Deleting the live session must be refused: the call returns false and the session is kept.
    const bool deletedLive = co_await first.deleteSession(m_firstID);
    checks.check(!deletedLive && first.session(m_firstID).has_value(), QStringLiteral("进行中会话不可误删"));

    // Once finished, the disk record holds two entries: the final sentence of connection-A:1 and
    // the last draft of connection-A:2.
    first.finish(Outcome::finished, t0 + 10);
    co_await first.flush();
    const SubtitleSessionArchive::LoadResult stopped = readerLoad();
    checks.check(!stopped.sessions.isEmpty() && stopped.sessions.first().outcome == Outcome::finished
            && stopped.sessions.first().entries.size() == 2,
        QStringLiteral("手动停止保留定稿与最后草稿"));

    // Two connection namespaces within one live session.
    first.begin(QStringLiteral("日语"), QStringLiteral("中文"), t0 + 20);
    m_secondID = first.activeID().value_or(QUuid());
    // Two connection namespaces, B and C, must land as two entries in the same active session.
    first.accept(QStringLiteral("connection-B:1"), QStringLiteral("第二段会话"), true, t0 + 21);
    first.accept(QStringLiteral("connection-C:1"), QStringLiteral("重连后的下一句"), true, t0 + 24);
    const std::optional<SavedSubtitleSession> reconnected = first.session(m_secondID);
    checks.check(first.activeID() == m_secondID && reconnected && reconnected->entries.size() == 2,
        QStringLiteral("重连命名空间归在同一用户会话"));
    first.finish(Outcome::failed, t0 + 26);
    co_await first.flush();
    checks.check(readerLoad().sessions.size() == 2, QStringLiteral("重新开始保留上一段记录"));

    // A start without subtitles.
    first.begin(QStringLiteral("英语"), QStringLiteral("中文"), secondsSinceEpoch());
    first.finish(Outcome::finished, secondsSinceEpoch());
    co_await first.flush();
    // No accept came between begin and finish, so no empty session may be added to the two already
    // there.
    checks.check(first.sessions().size() == 2, QStringLiteral("没有字幕的启动不留下空会话"));
}

QCoro::Task<void> HistoryLibraryScenarios::secondInstance()
{
    ValidationChecks& checks = m_run.checks();
    m_second = std::make_unique<SubtitleHistoryLibrary>(m_archiveRoot);
    SubtitleHistoryLibrary& second = *m_second;
    second.switchOwner(ownerA);
    co_await ready(second);

    const QList<SavedSubtitleSession> restored = second.sessions();
    // Newest first: the second session began at t0+20, after the first.
    checks.check(restored.size() == 2 && restored.first().id == m_secondID,
        QStringLiteral("新记录库实例恢复全部会话并按时间排序"));
    const std::optional<SavedSubtitleSession> failedSession = second.session(m_secondID);
    checks.check(failedSession && failedSession->outcome == Outcome::failed, QStringLiteral("异常结束标记重启后保留"));

    second.rename(m_firstID, renameTitle);
    co_await second.flush();
    // The rename goes through the second store and is read back from disk through the reader.
    const std::optional<SavedSubtitleSession> renamed = sessionWithID(readerLoad().sessions, m_firstID);
    checks.check(renamed && renamed->title == renameTitle, QStringLiteral("重命名真实持久保存"));

    second.switchOwner(ownerB);
    co_await ready(second);
    checks.check(second.sessions().isEmpty(), QStringLiteral("切换账号不显示另一账号的历史"));
    second.switchOwner(ownerA);
    co_await ready(second);
    checks.check(second.sessions().size() == 2, QStringLiteral("切回原账号恢复旧记录"));

    const bool deleted = co_await second.deleteSession(m_secondID);
    // The flush after the delete shows that a later save does not write the deleted session back.
    co_await second.flush();
    checks.check(deleted && readerLoad().sessions.size() == 1, QStringLiteral("删除清理磁盘记录，后续保存不会复活"));
}

void HistoryLibraryScenarios::permissionsCorruptionAndEscape()
{
    ValidationChecks& checks = m_run.checks();
    // After the deletion only the first session's file is left; that file and ownerA's folder must
    // be 0600 and 0700.
    const QString ownerFolder = m_archiveRoot + u'/' + ownerA;
    const int fileMode = HistoryValidationFiles::permissions(ownerFolder + u'/' + SubtitleSessionFile::fileName(m_firstID));
    const int folderMode = HistoryValidationFiles::permissions(ownerFolder);
    checks.check(fileMode == 0600 && folderMode == 0700, QStringLiteral("本机文件与账号目录仅当前系统用户读写"));

    // A random .json name with non-JSON content: the reader must count it as unreadable, still
    // return the good session and leave the file in place.
    const QString corruptFile = ownerFolder + u'/' + uuidText(QUuid::createUuid()) + QStringLiteral(".json");
    HistoryValidationFiles::writePlain(corruptFile, QByteArrayLiteral("broken-json"));
    const SubtitleSessionArchive::LoadResult withCorrupt = readerLoad();
    checks.check(withCorrupt.sessions.size() == 1 && withCorrupt.unreadableCount == 1 && QFileInfo::exists(corruptFile),
        QStringLiteral("损坏记录不妨碍其他会话，原文件不删除"));

    bool refused = false;
    try {
        // An owner name with a parent step must throw an archive-domain SubtitleArchiveError; an
        // error of another domain is rethrown, and any other exception type passes through.
        m_reader.load(QStringLiteral("../invalid"));
    } catch (const SubtitleArchiveError& error) {
        if (error.domain() != SubtitleArchiveError::archiveDomain)
            throw;
        refused = true;
    }
    if (!refused)
        checks.fail(QStringLiteral("目录逃逸被接受"));
    checks.check(true, QStringLiteral("拒绝非法账号目录"));
}

QCoro::Task<void> HistoryLibraryScenarios::diskFailure()
{
    ValidationChecks& checks = m_run.checks();
    // A plain file where the failing store's archive folder must be: no save can succeed under it.
    HistoryValidationFiles::writePlain(m_blockedPath, QByteArrayLiteral("not-a-directory"));
    m_failing = std::make_unique<SubtitleHistoryLibrary>(m_blockedPath);
    SubtitleHistoryLibrary& failing = *m_failing;
    failing.switchOwner(ownerA);
    co_await ready(failing);

    failing.begin(QStringLiteral("英语"), QStringLiteral("中文"), secondsSinceEpoch());
    m_fixtureID = failing.activeID().value_or(QUuid());
    failing.accept(QStringLiteral("fixture"), QStringLiteral("磁盘不可写仍可导出的字幕"), true, secondsSinceEpoch());
    co_await failing.flush();
    // The failure message can arrive after flush returns, so it is polled up to 100 times, about 1
    // s; memory must still hold the one entry.
    std::function<bool()> reported = [&failing] { return failing.message().value_or(QString()).contains(saveFailureMark); };
    co_await pollUntil(reported, messagePollLimit);
    const std::optional<SavedSubtitleSession> kept = failing.session(m_fixtureID);
    checks.check(reported() && kept && kept->entries.size() == 1, QStringLiteral("磁盘失败明确提示并保留内存文本"));

    // Removing the blocking file lets the next flush retry the save, and a fresh reader on the
    // same path must then find the session.
    HistoryValidationFiles::remove(m_blockedPath);
    co_await failing.flush();
    m_recoveryReader = std::make_unique<SubtitleSessionArchive>(m_blockedPath);
    checks.check(m_recoveryReader->load(ownerA).sessions.size() == 1, QStringLiteral("磁盘恢复后可重试保存"));
    std::function<bool()> cleared = [&failing] { return !failing.message().has_value(); };
    co_await pollUntil(cleared, messagePollLimit);
    checks.check(cleared(), QStringLiteral("保存恢复后清除过期故障提示"));

    failing.finish(Outcome::finished, secondsSinceEpoch());
    co_await failing.flush();
}

} // namespace sonvela
