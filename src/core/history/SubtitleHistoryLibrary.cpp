/*
 * Keeps the history on the main thread and hands each archive call to one serial worker as a job
 * holding its own copies of the archive pointer, owner key and sessions, whose result is posted
 * back. Each result carries the generation of its hand-over and is applied only while that
 * generation, and for saves the owner, still holds; a failed save of an earlier owner is pended
 * again or kept in m_stranded. Since the worker runs jobs in order, whatever is handed over before
 * a read or removal reaches the disk first.
 */
#include "core/history/SubtitleHistoryLibrary.h"

#include "core/async/AsyncWait.h"
#include "core/async/MainThread.h"
#include "core/async/SerialQueue.h"
#include "core/history/SubtitleArchiveError.h"
#include "core/history/SubtitleSessionArchive.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>

namespace sonvela {

namespace {

// The first failure of the store, once per library, with the archive's operation, path and errno.
void reportStoreFailure(std::atomic<bool>& reported, const std::exception& error)
{
    // exchange returns the old value, so of all callers on any thread only the first prints.
    if (reported.exchange(true))
        return;
    QByteArray line = "Sonvela subtitle history: " + QByteArray(error.what());
    // Only file-system failures carry an errno worth printing; the archive's own refusals use code
    // 1.
    if (const auto* archiveError = dynamic_cast<const SubtitleArchiveError*>(&error);
        archiveError != nullptr && archiveError->domain() == SubtitleArchiveError::systemDomain)
        line += " (errno " + QByteArray::number(archiveError->code()) + ")";
    line += '\n';
    std::fputs(line.constData(), stderr);
    std::fflush(stderr);
}

} // namespace

namespace {

double wallClockNow()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

QString titleForStart(double at)
{
    // A non-finite start time is titled as the epoch; others round to the nearest millisecond.
    const auto milliseconds = std::isfinite(at) ? static_cast<qint64>(std::llround(at * 1000.0)) : 0;
    return QDateTime::fromMSecsSinceEpoch(milliseconds).toLocalTime().toString(QStringLiteral("MM月dd日 HH:mm"));
}

// The first `count` user-perceived characters (grapheme clusters) of the text.
QString leadingCharacters(const QString& text, int count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    // Each boundary ends one more grapheme, so a base letter with combining marks counts once.
    for (int taken = 0; taken < count; ++taken) {
        const qsizetype next = finder.toNextBoundary();
        // -1 means the text ran out before `count` graphemes, so it is short enough to keep whole.
        if (next < 0)
            return text;
        end = next;
    }
    return text.left(end);
}

// Runs on the main thread once the worker has run everything handed to it before.
std::shared_ptr<AsyncEvent> workerBarrier(SerialQueue& worker)
{
    auto reached = std::make_shared<AsyncEvent>();
    // The job waits behind every earlier one and fires through the application object, not through
    // this library.
    worker.async([reached] { postToMainThread(QCoreApplication::instance(), [reached] { reached->fire(); }); });
    return reached;
}

} // namespace

QString SubtitleHistoryLibrary::unreadableMessage(int64_t count)
{
    return QStringLiteral("有 ") + QString::number(count) + QStringLiteral(" 份记录暂时无法读取，原文件已保留。");
}

SubtitleHistoryLibrary::SubtitleHistoryLibrary(std::optional<QString> directory, QObject* parent)
    : SubtitleHistoryLibrary(std::move(directory), Options {}, parent)
{
}

// m_lastPublished starts at minus infinity, so the first accepted line publishes at once.
SubtitleHistoryLibrary::SubtitleHistoryLibrary(std::optional<QString> directory, Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_lastPublished(-std::numeric_limits<double>::infinity())
    , m_worker(std::make_unique<SerialQueue>(workerLabel.toString()))
{
    if (!m_options.now)
        m_options.now = wallClockNow;
    if (directory) {
        m_archive = std::make_shared<const SubtitleSessionArchive>(*directory);
        // Connected only with an archive and with this object as context, so a library without a
        // folder never reacts to quitting.
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            &SubtitleHistoryLibrary::prepareForTermination);
    }
}

SubtitleHistoryLibrary::~SubtitleHistoryLibrary()
{
    m_saveTask.cancel();
    // Jobs still queued post to this object: let them run while it is whole.
    m_worker.reset();
}

QHash<QUuid, SavedSubtitleSession>::iterator SubtitleHistoryLibrary::findLive()
{
    return m_activeID ? m_items.find(*m_activeID) : m_items.end();
}

double SubtitleHistoryLibrary::now() const
{
    return m_options.now();
}

void SubtitleHistoryLibrary::switchOwner(const std::optional<QString>& owner)
{
    assertMainThread();
    if (owner == m_owner)
        return;
    // The live session and everything pending go to the worker under the old owner key before
    // m_owner changes.
    finish(SavedSubtitleSession::Outcome::interrupted, now());
    flushPending();

    m_owner = owner;
    // Every read, save or deletion of the old owner still in flight now carries a stale
    // generation.
    ++m_generation;
    m_items.clear();
    setSessions({});
    setMessage(std::nullopt);
    m_deletingIDs.clear();
    m_deletedIDs.clear();
    if (!m_archive || !m_owner) {
        setLoading(false);
        return;
    }

    // Sessions of this owner that could not be saved after an earlier switch become pending again; the
    // read below keeps them (the copy in memory wins).
    const QHash<QUuid, SavedSubtitleSession> stranded = m_stranded.take(*m_owner);
    for (const SavedSubtitleSession& session : stranded) {
        m_items.insert(session.id, session);
        m_pending.insert(session.id);
    }
    if (!stranded.isEmpty()) {
        publish();
        // Queued before the read below, so the worker writes these copies before reading the
        // folder.
        flushPending();
    }

    setLoading(true);
    const uint64_t generation = m_generation;
    // The job captures the archive, key and flag by value and touches no member on the worker
    // thread.
    m_worker->async([this, archive = m_archive, key = *m_owner, generation, reported = m_storeFailureReported] {
        std::optional<QList<SavedSubtitleSession>> sessions;
        int64_t unreadable = 0;
        try {
            SubtitleSessionArchive::LoadResult result = archive->load(key);
            sessions = std::move(result.sessions);
            unreadable = result.unreadableCount;
        } catch (const std::exception& error) {
            reportStoreFailure(*reported, error);
        }
        postToMainThread(this, [this, generation, sessions = std::move(sessions), unreadable] {
            applyLoadResult(generation, sessions, unreadable);
        });
    });
}

void SubtitleHistoryLibrary::applyLoadResult(uint64_t generation,
    const std::optional<QList<SavedSubtitleSession>>& sessions, int64_t unreadableCount)
{
    // A read for an owner that has since been replaced is dropped whole.
    if (generation != m_generation)
        return;
    setLoading(false);
    if (!sessions) {
        setMessage(loadFailedMessage.toString());
        return;
    }
    for (const SavedSubtitleSession& session : *sessions) {
        // Copies already in memory win over the disk copy, and a session deleted while the read
        // ran does not come back.
        if (!m_items.contains(session.id) && !m_deletedIDs.contains(session.id))
            m_items.insert(session.id, session);
    }
    if (unreadableCount > 0)
        setMessage(unreadableMessage(unreadableCount));
    publish();
}

void SubtitleHistoryLibrary::begin(const QString& sourceLanguage, const QString& targetLanguage, double at)
{
    assertMainThread();
    if (!m_archive || !m_owner)
        return;
    // The previous live session is closed at the library clock's time, not at `at`.
    finish(SavedSubtitleSession::Outcome::interrupted, now());
    SavedSubtitleSession session(QUuid::createUuid(), titleForStart(at), at, sourceLanguage, targetLanguage);
    m_activeID = session.id;
    m_liveLines.clear();
    m_items.insert(session.id, std::move(session));
}

void SubtitleHistoryLibrary::accept(const QString& id, const QString& text, bool isFinal, double at)
{
    assertMainThread();
    const auto live = findLive();
    if (live == m_items.end())
        return;
    const auto known = m_liveLines.constFind(id);
    // -1 for an unseen id makes the session append instead of searching.
    const qsizetype position = known == m_liveLines.constEnd() ? -1 : *known;
    if (!live->accept(position, id, text, isFinal, at))
        return;
    if (position < 0)
        m_liveLines.insert(id, live->entries.size() - 1);
    m_pending.insert(*m_activeID);
    // Publication is throttled: with the last one at 10.0, a line at 10.3 waits for the save timer
    // and a line at 10.6 publishes now.
    if (at - m_lastPublished >= publishIntervalSeconds)
        publish();
    scheduleSave();
}

void SubtitleHistoryLibrary::finish(SavedSubtitleSession::Outcome outcome, double at)
{
    assertMainThread();
    const auto live = findLive();
    if (live == m_items.end())
        return;
    const QUuid id = *m_activeID;
    // The live id and line positions go first, so a later accept finds no live session.
    m_activeID.reset();
    m_liveLines.clear();
    if (live->entries.isEmpty()) {
        m_items.erase(live);
        publish();
        return;
    }
    live->finish(outcome, at);
    m_pending.insert(id);
    publish();
    flushPending();
}

QCoro::Task<void> SubtitleHistoryLibrary::flush()
{
    assertMainThread();
    return runFlush(QPointer<SubtitleHistoryLibrary>(this));
}

QCoro::Task<void> SubtitleHistoryLibrary::runFlush(QPointer<SubtitleHistoryLibrary> self)
{
    // Hands over first, so the barrier queued next waits for these saves as well.
    self->flushPending();
    const std::shared_ptr<AsyncEvent> reached = workerBarrier(*self->m_worker);
    // Not cancellable: the task ends only when the barrier job fires.
    co_await reached->wait(CancellationToken(), std::nullopt);
}

std::optional<SavedSubtitleSession> SubtitleHistoryLibrary::session(const std::optional<QUuid>& id) const
{
    if (!id)
        return std::nullopt;
    const auto found = m_items.constFind(*id);
    if (found == m_items.constEnd())
        return std::nullopt;
    return *found;
}

void SubtitleHistoryLibrary::rename(const QUuid& id, const QString& title)
{
    assertMainThread();
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty())
        return;
    // A session being deleted is not rewritten, so its file is not recreated.
    if (m_deletingIDs.contains(id))
        return;
    const auto found = m_items.find(id);
    if (found == m_items.end())
        return;
    // Example: a 250-character title keeps its first 100 graphemes.
    found->title = leadingCharacters(trimmed, maximumTitleCharacters);
    m_pending.insert(id);
    publish();
    flushPending();
}

QCoro::Task<bool> SubtitleHistoryLibrary::deleteSession(QUuid id)
{
    assertMainThread();
    return runDelete(QPointer<SubtitleHistoryLibrary>(this), id);
}

QCoro::Task<bool> SubtitleHistoryLibrary::runDelete(QPointer<SubtitleHistoryLibrary> self, QUuid id)
{
    // The live session is still taking lines, and a second deletion of the same id is refused
    // while the first runs.
    if (self->m_activeID == id || self->m_deletingIDs.contains(id) || !self->m_owner || !self->m_archive)
        co_return false;
    self->m_deletingIDs.insert(id);
    // A save handed over before the removal must not land after it.
    self->flushPending();

    const uint64_t generation = self->m_generation;
    auto done = std::make_shared<AsyncEvent>();
    // The result travels from the posted lambda to this coroutine through shared state.
    auto removed = std::make_shared<bool>(false);
    self->m_worker->async([archive = self->m_archive, key = *self->m_owner, id, done, removed,
                              reported = self->m_storeFailureReported] {
        bool succeeded = true;
        try {
            archive->deleteSession(id, key);
        } catch (const std::exception& error) {
            reportStoreFailure(*reported, error);
            succeeded = false;
        }
        // Posted through the application object, so the wait below ends even if the library is
        // destroyed meanwhile.
        postToMainThread(QCoreApplication::instance(), [done, removed, succeeded] {
            *removed = succeeded;
            done->fire();
        });
    });
    co_await done->wait(CancellationToken(), std::nullopt);

    // After the wait the library may be gone or serve another owner; then nothing is touched.
    if (!self || self->m_generation != generation)
        co_return false;
    self->m_deletingIDs.remove(id);
    if (!*removed) {
        self->setMessage(deleteFailedMessage.toString());
        co_return false;
    }
    // Remembered so a read arriving later, or a failed batch of this owner, cannot bring the
    // session back.
    self->m_deletedIDs.insert(id);
    self->m_pending.remove(id);
    self->m_items.remove(id);
    self->publish();
    co_return true;
}

void SubtitleHistoryLibrary::prepareForTermination()
{
    assertMainThread();
    finish(SavedSubtitleSession::Outcome::interrupted, now());
    // Sessions put back after a failed save are written too, not left behind at exit.
    flushPending();
    // Blocks the main thread until every queued job, these saves included, has run.
    m_worker->waitUntilIdle();
}

void SubtitleHistoryLibrary::publish()
{
    m_lastPublished = now();
    QList<SavedSubtitleSession> listed;
    listed.reserve(m_items.size());
    for (const SavedSubtitleSession& session : std::as_const(m_items)) {
        if (!session.entries.isEmpty())
            listed.append(session);
    }
    // std::sort is not stable, so sessions with equal startedAt have no fixed order.
    std::sort(listed.begin(), listed.end(), [](const SavedSubtitleSession& left, const SavedSubtitleSession& right) {
        return left.startedAt > right.startedAt;
    });
    setSessions(std::move(listed));
}

void SubtitleHistoryLibrary::scheduleSave()
{
    // One timer at a time: the delay counts from the first unsaved change, not the last.
    if (m_saveTask.isValid())
        return;
    const double delay = m_options.saveDelaySeconds;
    m_saveTask = spawnTask(this, [self = QPointer<SubtitleHistoryLibrary>(this), delay](CancellationToken token)
        -> QCoro::Task<void> {
        const WaitOutcome outcome = co_await sleepFor(delay, token, WaitClock::boot);
        // A cancelled wait or a destroyed library saves nothing here.
        if (outcome == WaitOutcome::cancelled || token.isCancelled() || !self)
            co_return;
        // Cleared before flushPending, which cancels m_saveTask, so this running task does not
        // cancel itself.
        self->m_saveTask = TaskHandle();
        self->publish();
        self->flushPending();
    });
}

void SubtitleHistoryLibrary::flushPending()
{
    // Whatever triggered this hand-over does the timer's work, so the timer is dropped.
    m_saveTask.cancel();
    m_saveTask = TaskHandle();
    if (!m_archive)
        return;
    // Sessions of other owners left over from failed saves go out first, each for its own owner.
    for (auto stranded = m_stranded.begin(); stranded != m_stranded.end();) {
        if (stranded.key() == m_owner) {
            ++stranded;
            continue;
        }
        submitBatch(stranded.key(), stranded->values());
        // Erased at once; if the save fails again, applySaveResult files the rest back here.
        stranded = m_stranded.erase(stranded);
    }
    if (!m_owner || m_pending.isEmpty())
        return;
    QList<SavedSubtitleSession> batch;
    batch.reserve(m_pending.size());
    // Each snapshot is the copy in m_items now; ids removed meanwhile are skipped.
    for (const QUuid& id : std::as_const(m_pending)) {
        const auto found = m_items.constFind(id);
        if (found != m_items.constEnd())
            batch.append(*found);
    }
    m_pending.clear();
    submitBatch(*m_owner, std::move(batch));
}

void SubtitleHistoryLibrary::submitBatch(const QString& owner, QList<SavedSubtitleSession> batch)
{
    if (batch.isEmpty())
        return;
    const uint64_t generation = m_generation;
    m_worker->async([this, archive = m_archive, owner, generation, batch = std::move(batch),
                        reported = m_storeFailureReported] {
        qsizetype failedAt = -1;
        // Saves in order and stops at the first failure, so sessions before failedAt are on disk
        // and the rest may not be.
        for (qsizetype index = 0; index < batch.size(); ++index) {
            try {
                archive->save(batch[index], owner);
            } catch (const std::exception& error) {
                reportStoreFailure(*reported, error);
                failedAt = index;
                break;
            }
        }
        postToMainThread(this, [this, owner, generation, batch, failedAt] {
            applySaveResult(owner, generation, batch, failedAt);
        });
    });
}

void SubtitleHistoryLibrary::applySaveResult(const QString& owner, uint64_t generation,
    const QList<SavedSubtitleSession>& batch, qsizetype failedAt)
{
    // The batch belongs to the owner still shown: a success only clears the save-failure message,
    // a failure pends the batch again.
    if (generation == m_generation && owner == m_owner) {
        if (failedAt < 0) {
            if (m_message == saveFailedMessage)
                setMessage(std::nullopt);
            return;
        }
        // The whole batch is pended again, saved sessions too, except those no longer in m_items;
        // they go out with the next hand-over.
        for (const SavedSubtitleSession& session : batch) {
            if (m_items.contains(session.id))
                m_pending.insert(session.id);
        }
        setMessage(saveFailedMessage.toString());
        return;
    }

    // A batch of an earlier owner: dropping a failure here would lose its sessions without a word.
    if (failedAt < 0) {
        // Cleared only when nothing known to be unsaved remains.
        if (m_stranded.isEmpty() && m_pending.isEmpty() && m_message == saveFailedMessage)
            setMessage(std::nullopt);
        return;
    }
    // Example: a batch of three failing at index 1 keeps sessions 1 and 2; session 0 was saved.
    const QList<SavedSubtitleSession> unsaved = batch.mid(failedAt);
    if (owner == m_owner) {
        // Switched back meanwhile: the owner's read is queued behind this batch, so these copies are the
        // newest there are and the read will keep them.
        for (const SavedSubtitleSession& session : unsaved) {
            if (m_deletedIDs.contains(session.id))
                continue;
            if (!m_items.contains(session.id))
                m_items.insert(session.id, session);
            m_pending.insert(session.id);
        }
        publish();
    } else {
        // Creates the owner's entry when needed; a session already kept there is replaced by this
        // copy.
        QHash<QUuid, SavedSubtitleSession>& kept = m_stranded[owner];
        for (const SavedSubtitleSession& session : unsaved)
            kept.insert(session.id, session);
    }
    setMessage(saveFailedMessage.toString());
}

void SubtitleHistoryLibrary::setMessage(const std::optional<QString>& message)
{
    m_message = message;
    emit messageChanged();
}

void SubtitleHistoryLibrary::setLoading(bool loading)
{
    m_loading = loading;
    emit loadingChanged();
}

void SubtitleHistoryLibrary::setSessions(QList<SavedSubtitleSession> sessions)
{
    m_sessions = std::move(sessions);
    emit sessionsChanged();
}

} // namespace sonvela
