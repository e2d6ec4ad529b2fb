/*
 * Holds a copy of one session and a height for each of its rows, -1 while a row is unmeasured.
 * update either resets the whole model or reports only revised and appended rows;
 * setIncludeTimestamps forgets every height because the time stamp line changes each block's
 * height. cachedHeight and cacheHeight are const because the delegate calls them through a const
 * pointer, so the heights and their width are mutable.
 */
#include "ui/history/SubtitleHistoryLineList.h"

namespace sonvela {

SubtitleHistoryLineList::SubtitleHistoryLineList(QObject* parent)
    : QAbstractListModel(parent)
{
}

void SubtitleHistoryLineList::update(const std::optional<SavedSubtitleSession>& session)
{
    // Counted as the same session only when the ids match and the new copy has no fewer entries; a
    // shorter copy resets the model.
    const bool sameSession = m_session && session && m_session->id == session->id
        && session->entries.size() >= m_session->entries.size();
    if (!sameSession) {
        beginResetModel();
        m_session = session;
        m_heights = QList<int>(session ? session->entries.size() : 0, -1);
        endResetModel();
        return;
    }
    // Stores the new copy and keeps the old one to compare against.
    const SavedSubtitleSession previous = std::exchange(*m_session, *session);
    const qsizetype kept = previous.entries.size();
    m_heights.resize(kept, -1);
    for (qsizetype row = 0; row < kept; ++row) {
        const SavedSubtitleEntry& before = previous.entries.at(row);
        const SavedSubtitleEntry& after = session->entries.at(row);
        // Only rows whose text, finality or id changed lose their height and are repainted; a line
        // turning final drops its note line.
        if (before.text != after.text || before.isFinal != after.isFinal || before.id != after.id) {
            m_heights[row] = -1;
            emit dataChanged(index(static_cast<int>(row)), index(static_cast<int>(row)));
        }
    }
    const qsizetype total = session->entries.size();
    if (total > kept) {
        // The appended rows run from the old count to the new one less one: 10 entries growing to
        // 12 inserts rows 10 and 11, unmeasured.
        beginInsertRows(QModelIndex(), static_cast<int>(kept), static_cast<int>(total - 1));
        m_heights.resize(total, -1);
        endInsertRows();
    }
}

void SubtitleHistoryLineList::setIncludeTimestamps(bool include)
{
    if (include == m_includeTimestamps)
        return;
    // Layout signals instead of a reset keep the selection while views ask for every size again.
    emit layoutAboutToBeChanged();
    m_includeTimestamps = include;
    m_heights.fill(-1);
    emit layoutChanged();
}

std::optional<int> SubtitleHistoryLineList::cachedHeight(int row, int width) const
{
    if (width != m_heightsWidth || row < 0 || row >= m_heights.size() || m_heights[row] < 0)
        return std::nullopt;
    return m_heights[row];
}

void SubtitleHistoryLineList::cacheHeight(int row, int width, int height) const
{
    // A new width makes every stored height wrong, so all are cleared before this one is kept.
    if (width != m_heightsWidth) {
        m_heightsWidth = width;
        m_heights.fill(-1);
    }
    // Brings the height list back to the entry count if the two fell out of step.
    if (m_session && m_heights.size() != m_session->entries.size())
        m_heights.resize(m_session->entries.size(), -1);
    if (row >= 0 && row < m_heights.size())
        m_heights[row] = height;
}

int SubtitleHistoryLineList::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() || !m_session ? 0 : static_cast<int>(m_session->entries.size());
}

QVariant SubtitleHistoryLineList::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !m_session || index.row() >= m_session->entries.size())
        return {};
    const SavedSubtitleEntry& entry = m_session->entries.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case TextRole:
        return entry.text;
    case TimestampRole:
        return m_includeTimestamps ? m_session->elapsedTimestamp(entry) : QString();
    case FinalRole:
        return entry.isFinal;
    default:
        return {};
    }
}

} // namespace sonvela
