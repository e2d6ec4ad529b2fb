#pragma once

#include "core/async/TaskSpawner.h"
#include "core/history/SavedSubtitleSession.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace sonvela {

class SerialQueue;
class SubtitleSessionArchive;

// The application's subtitle history: the current owner's saved sessions, the live session taking in
// lines, and an archive kept up to date without making the main thread wait for the disk. Main thread
// only; every archive call runs on one serial worker ("Quillory.subtitle-history") in the order handed
// over, and results come back to the main thread where a generation, replaced at every owner switch,
// drops those of an earlier owner. Saves are batched: a changed session waits in `pending` and goes to
// the worker 0.5 s after the first change, or at once on finish, rename, delete, owner switch or flush.
// A session without lines lives only in memory. When the application is about to quit, a live session
// is finished as interrupted and the main thread waits until the worker has written everything.
//
// Sessions of an earlier owner whose save fails after an owner switch are kept (with the save-failure
// message) and tried again with every later hand-over; switching back to that owner takes them up
// as pending sessions of its own.
class SubtitleHistoryLibrary : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<sonvela::SavedSubtitleSession> sessions READ sessions NOTIFY sessionsChanged)
    Q_PROPERTY(std::optional<QString> message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
public:
    static constexpr QStringView workerLabel = u"Quillory.subtitle-history";
    static constexpr double saveDelaySeconds = 0.5;
    static constexpr double publishIntervalSeconds = 0.5;
    static constexpr int maximumTitleCharacters = 100;

    static constexpr QStringView loadFailedMessage = u"无法读取本机字幕记录，请检查磁盘或文件权限。";
    static constexpr QStringView saveFailedMessage = u"字幕暂未保存到磁盘，可先导出；请检查磁盘或文件权限。";
    static constexpr QStringView deleteFailedMessage = u"删除失败，记录仍保留，请检查磁盘或文件权限。";
    // "有 N 份记录暂时无法读取，原文件已保留。"
    static QString unreadableMessage(int64_t count);

    // Seams for tests; the defaults are the production values.
    struct Options {
        // Wall-clock seconds since 1970-01-01 UTC: the "current time" of finishes and publications.
        std::function<double()> now;
        double saveDelaySeconds = SubtitleHistoryLibrary::saveDelaySeconds;
    };

    // With a folder, the history is kept in an archive there and a live session is finished when the
    // application quits; without one nothing is recorded.
    explicit SubtitleHistoryLibrary(std::optional<QString> directory, QObject* parent = nullptr);
    SubtitleHistoryLibrary(std::optional<QString> directory, Options options, QObject* parent = nullptr);
    ~SubtitleHistoryLibrary() override;

    // The sessions with lines, newest startedAt first; rebuilt only when published.
    QList<SavedSubtitleSession> sessions() const { return m_sessions; }
    std::optional<QString> message() const { return m_message; }
    bool loading() const { return m_loading; }
    // The live session; not observable.
    std::optional<QUuid> activeID() const { return m_activeID; }
    std::optional<QString> owner() const { return m_owner; }

    // Ends the live session (interrupted), hands what is pending to the worker for the old owner, then
    // empties the lists and reads the new owner's archive. Nothing happens when the key is the current one.
    void switchOwner(const std::optional<QString>& owner);
    // Starts a live session titled by its start time ("MM月dd日 HH:mm", local time); a live one is first
    // finished as interrupted. Nothing without an archive or an owner.
    void begin(const QString& sourceLanguage, const QString& targetLanguage, double at);
    void accept(const QString& id, const QString& text, bool isFinal, double at);
    // Closes the live session: written at once when it has lines, forgotten when it has none.
    void finish(SavedSubtitleSession::Outcome outcome, double at);
    // Hands what is pending to the worker and returns once the worker has run everything handed to it
    // before (results on the main thread may still be on their way).
    QCoro::Task<void> flush();
    std::optional<SavedSubtitleSession> session(const std::optional<QUuid>& id) const;
    // Retitles a session with the trimmed title (at most 100 user-perceived characters) and writes it.
    void rename(const QUuid& id, const QString& title);
    // Removes a session's file and the session; false for the live session, a deletion under way, no
    // owner or archive, a failed removal, or an owner switch meanwhile.
    QCoro::Task<bool> deleteSession(QUuid id);

    // The will-terminate handling: finishes the live session as interrupted, hands every pending save to
    // the worker and blocks until the worker has run empty.
    void prepareForTermination();

signals:
    void sessionsChanged();
    void messageChanged();
    void loadingChanged();

private:
    static QCoro::Task<void> runFlush(QPointer<SubtitleHistoryLibrary> self);
    static QCoro::Task<bool> runDelete(QPointer<SubtitleHistoryLibrary> self, QUuid id);

    double now() const;
    // The live session in m_items; end() when there is none.
    QHash<QUuid, SavedSubtitleSession>::iterator findLive();
    void publish();
    void scheduleSave();
    void flushPending();
    void submitBatch(const QString& owner, QList<SavedSubtitleSession> batch);
    void applySaveResult(const QString& owner, uint64_t generation, const QList<SavedSubtitleSession>& batch,
        qsizetype failedAt);
    void applyLoadResult(uint64_t generation, const std::optional<QList<SavedSubtitleSession>>& sessions,
        int64_t unreadableCount);
    void setMessage(const std::optional<QString>& message);
    void setLoading(bool loading);
    void setSessions(QList<SavedSubtitleSession> sessions);

    Options m_options;
    QList<SavedSubtitleSession> m_sessions;
    std::optional<QString> m_message;
    bool m_loading = false;
    QHash<QUuid, SavedSubtitleSession> m_items;
    std::optional<QUuid> m_activeID;
    // Position of each line id in the live session, whose lines are only ever appended or revised.
    QHash<QString, qsizetype> m_liveLines;
    std::optional<QString> m_owner;
    uint64_t m_generation = 0;
    QSet<QUuid> m_deletingIDs;
    QSet<QUuid> m_deletedIDs;
    std::shared_ptr<const SubtitleSessionArchive> m_archive;
    // Sessions of the current owner waiting to be handed to the worker; their snapshot is the copy in
    // m_items at hand-over time.
    QSet<QUuid> m_pending;
    // Sessions of other owners whose save failed after the owner switched, by owner key.
    QHash<QString, QHash<QUuid, SavedSubtitleSession>> m_stranded;
    TaskHandle m_saveTask;
    double m_lastPublished;
    std::unique_ptr<SerialQueue> m_worker;
    // Set by the first store failure, which prints one line on standard error; shared with the worker.
    std::shared_ptr<std::atomic<bool>> m_storeFailureReported = std::make_shared<std::atomic<bool>>(false);
};

} // namespace sonvela
