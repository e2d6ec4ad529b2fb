#pragma once

#include "core/history/SavedSubtitleSession.h"

#include <QAbstractListModel>
#include <QList>
#include <QUuid>
#include <optional>

namespace sonvela {

// The rows of the history window's session list: the store's published sessions in their order, plus
// which one is selected. Taking a new publication touches only what changed: rows whose shown fields
// differ are repainted, new sessions at the top are inserted, and only a reordering rebuilds the list,
// so a publication of the growing live session costs little however long the archive is.
class SubtitleHistorySessionList : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        TitleRole = Qt::UserRole + 1,
        StartedAtRole,
        LanguagesRole,
        RecordingRole,
        SelectedRole,
        IDRole,
    };

    explicit SubtitleHistorySessionList(QObject* parent = nullptr);

    // Takes the store's new list; true when the order of identifiers changed.
    bool update(const QList<SavedSubtitleSession>& sessions);
    void setSelectedID(const std::optional<QUuid>& id);

    const QList<SavedSubtitleSession>& sessions() const { return m_sessions; }
    // The row of a session; -1 when it is not listed.
    int rowOf(const QUuid& id) const;

    // "英语 → 中文 · 12 条"
    static QString languagesLine(const SavedSubtitleSession& session);
    // The start time in local time, in Chinese: "2026年10月2日 17:00".
    static QString startedAtText(double startedAt);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    static bool sameRow(const SavedSubtitleSession& a, const SavedSubtitleSession& b);
    bool sameOrder(const QList<SavedSubtitleSession>& sessions) const;

    QList<SavedSubtitleSession> m_sessions;
    std::optional<QUuid> m_selectedID;
};

} // namespace sonvela
