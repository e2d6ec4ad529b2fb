#pragma once

#include "core/history/SavedSubtitleSession.h"

#include <QAbstractListModel>
#include <QList>
#include <optional>

namespace sonvela {

// The lines of the session shown in the history window's detail pane. Taking the store's newer copy
// of the same session repaints the revised lines and appends the new ones, so the live session grows
// in place; another session replaces the list. Keeps the height each line was last measured at.
class SubtitleHistoryLineList : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        TextRole = Qt::UserRole + 1,
        TimestampRole,
        FinalRole,
    };

    explicit SubtitleHistoryLineList(QObject* parent = nullptr);

    // The session to show (none: no lines).
    void update(const std::optional<SavedSubtitleSession>& session);
    // Whether each line shows its elapsed time.
    void setIncludeTimestamps(bool include);
    bool includeTimestamps() const { return m_includeTimestamps; }

    // The measured height of a row at a width, when known.
    std::optional<int> cachedHeight(int row, int width) const;
    void cacheHeight(int row, int width, int height) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::optional<SavedSubtitleSession> m_session;
    bool m_includeTimestamps = false;
    mutable QList<int> m_heights;
    mutable int m_heightsWidth = -1;
};

} // namespace sonvela
