/*
 * Keeps the history window's session rows in step with the store's published list, plus which row
 * is selected. update() sorts each new list into one of three cases: same identifiers in the same
 * order (only rows whose shown fields differ repaint), old list intact below new sessions at the
 * top (rows are inserted), or anything else (full reset). setSelectedID repaints only the rows
 * losing and gaining the selection. data() builds every shown string on demand from the stored
 * copy, using languagesLine and startedAtText.
 */
#include "ui/history/SubtitleHistorySessionList.h"

#include <QDateTime>
#include <QLocale>

namespace sonvela {

SubtitleHistorySessionList::SubtitleHistorySessionList(QObject* parent)
    : QAbstractListModel(parent)
{
}

// Compares only the fields the rows show, with the lines compared by count alone. A session whose
// line text changes but whose count stays the same is not repainted. Identifiers are not compared,
// because callers pair rows by id beforehand.
bool SubtitleHistorySessionList::sameRow(const SavedSubtitleSession& a, const SavedSubtitleSession& b)
{
    return a.title == b.title && a.startedAt == b.startedAt && a.outcome == b.outcome
        && a.entries.size() == b.entries.size() && a.sourceLanguage == b.sourceLanguage
        && a.targetLanguage == b.targetLanguage;
}

// True only when both lists have the same length and the same id at every row; an empty list
// matches an empty list.
bool SubtitleHistorySessionList::sameOrder(const QList<SavedSubtitleSession>& sessions) const
{
    if (sessions.size() != m_sessions.size())
        return false;
    for (qsizetype row = 0; row < sessions.size(); ++row) {
        if (sessions[row].id != m_sessions[row].id)
            return false;
    }
    return true;
}

bool SubtitleHistorySessionList::update(const QList<SavedSubtitleSession>& sessions)
{
    if (sameOrder(sessions)) {
        // Keeps the old list for comparison while m_sessions already holds the new one, so views
        // that react to dataChanged read the new values.
        const QList<SavedSubtitleSession> previous = std::exchange(m_sessions, sessions);
        for (qsizetype row = 0; row < sessions.size(); ++row) {
            if (!sameRow(previous[row], sessions[row])) {
                const QModelIndex changed = index(static_cast<int>(row));
                emit dataChanged(changed, changed);
            }
        }
        return false;
    }
    // New sessions on top of an unchanged list (a session that has just received its first line).
    const qsizetype added = sessions.size() - m_sessions.size();
    bool prepended = added > 0;
    // Checks that the old rows sit unchanged below the new ones. Example: old ids [B, C], new [A,
    // B, C] gives added = 1, and sessions[1] == B and sessions[2] == C pass. An empty old list
    // with a non-empty new one passes with no checks.
    for (qsizetype row = 0; prepended && row < m_sessions.size(); ++row)
        prepended = sessions[row + added].id == m_sessions[row].id;
    if (prepended) {
        const QList<SavedSubtitleSession> previous = m_sessions;
        // Announces rows 0 to added - 1 before swapping the list, as the insert protocol requires.
        beginInsertRows(QModelIndex(), 0, static_cast<int>(added - 1));
        m_sessions = sessions;
        endInsertRows();
        for (qsizetype row = 0; row < previous.size(); ++row) {
            // Old row r now sits at r + added, so each surviving session is compared with its
            // shifted copy.
            if (!sameRow(previous[row], sessions[row + added])) {
                const QModelIndex changed = index(static_cast<int>(row + added));
                emit dataChanged(changed, changed);
            }
        }
        return true;
    }
    // A shorter list, a reordering or a removal lands here, and views rebuild every row.
    beginResetModel();
    m_sessions = sessions;
    endResetModel();
    return true;
}

void SubtitleHistorySessionList::setSelectedID(const std::optional<QUuid>& id)
{
    if (id == m_selectedID)
        return;
    // The old row must be found before m_selectedID changes, and the new row after. An id that is
    // not listed gives -1 and is skipped below.
    const int before = m_selectedID ? rowOf(*m_selectedID) : -1;
    m_selectedID = id;
    const int after = id ? rowOf(*id) : -1;
    for (int row : { before, after }) {
        if (row >= 0)
            emit dataChanged(index(row), index(row), { SelectedRole });
    }
}

int SubtitleHistorySessionList::rowOf(const QUuid& id) const
{
    for (qsizetype row = 0; row < m_sessions.size(); ++row) {
        if (m_sessions[row].id == id)
            return static_cast<int>(row);
    }
    return -1;
}

QString SubtitleHistorySessionList::languagesLine(const SavedSubtitleSession& session)
{
    return session.sourceLanguage + QStringLiteral(" → ") + session.targetLanguage + QStringLiteral(" · ")
        + QString::number(session.entries.size()) + QStringLiteral(" 条");
}

QString SubtitleHistorySessionList::startedAtText(double startedAt)
{
    // startedAt is in seconds and becomes whole milliseconds, with the fraction cut toward zero:
    // 1.5 gives 1500 ms.
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(startedAt * 1000.0));
    // The abbreviated date and the shortened time as Chinese writes them, in local time, whatever the
    // process locale (the window's text is Chinese): "2026年10月2日 17:00".
    return QLocale(QLocale::Chinese, QLocale::China).toString(time, QStringLiteral("yyyy年M月d日 HH:mm"));
}

int SubtitleHistorySessionList::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_sessions.size());
}

QVariant SubtitleHistorySessionList::data(const QModelIndex& index, int role) const
{
    // Rows past the end, such as stale indexes, yield an empty QVariant rather than reading out of
    // range.
    if (!index.isValid() || index.row() >= m_sessions.size())
        return {};
    const SavedSubtitleSession& session = m_sessions[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return session.title;
    case Qt::AccessibleTextRole:
        // Screen readers get the title and the languages line joined by a space.
        return session.title + u' ' + languagesLine(session);
    case StartedAtRole:
        return startedAtText(session.startedAt);
    case LanguagesRole:
        return languagesLine(session);
    case RecordingRole:
        return session.outcome == SavedSubtitleSession::Outcome::recording;
    case SelectedRole:
        return m_selectedID == session.id;
    case IDRole:
        return session.id;
    default:
        return {};
    }
}

} // namespace sonvela
