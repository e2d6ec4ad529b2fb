#pragma once

#include "ui/mainwindow/SecondaryButton.h"

#include <QPointer>

namespace sonvela {

class AppModel;
class SubtitleHistoryLibrary;

// The translate page's way into the subtitle history: a secondary button showing a speech bubble,
// "字幕记录" and, while the history lists any session, their number in the secondary colour. Pressing it
// asks the model for the history window (showingHistory).
class SubtitleHistoryEntryButton : public SecondaryButton {
    Q_OBJECT
public:
    static inline const QString title = QStringLiteral("字幕记录");

    SubtitleHistoryEntryButton(AppModel* model, SubtitleHistoryLibrary* library, QWidget* parent = nullptr);

    // The count shown beside the title; empty when no session is listed.
    QString countText() const { return m_count; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshCount();

    QPointer<AppModel> m_model;
    QPointer<SubtitleHistoryLibrary> m_library;
    QString m_count;
};

} // namespace sonvela
