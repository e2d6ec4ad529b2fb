#pragma once

#include "core/session/SourceLanguage.h"
#include "core/session/TargetLanguage.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

class QComboBox;
class QFrame;
class QLabel;

namespace sonvela {

class AppModel;
class ChromelessButton;
class SecondaryButton;
class StartButton;
class SubtitleHistoryEntryButton;

// The translate page of the main window: the two language pickers, the start button with the readiness
// line (or the sign-in prompt), the link to the newest source text, and the time balance. It shows the
// model's state and keeps only whether the source-text popover is open.
class TranslatePage : public QWidget {
    Q_OBJECT
public:
    // How the page starts and stops a translation (the session controller's operations).
    struct SessionActions {
        std::function<QCoro::Task<void>()> start;
        std::function<QCoro::Task<void>()> stop;
    };

    // The page's fixed height.
    static constexpr int pageHeight = 187;

    TranslatePage(AppModel* model, SessionActions actions, QWidget* parent = nullptr);

    // The text of a subtitle-language item: the display name of the source language with the same code,
    // or the code itself.
    static QString targetItemText(TargetLanguage language);

    // Re-reads everything the page shows from the model.
    void refresh();

    bool originalExpanded() const { return m_originalExpanded; }

    // The parts, for the window's tests.
    QComboBox* sourcePicker() const { return m_sourcePicker; }
    QComboBox* targetPicker() const { return m_targetPicker; }
    StartButton* startButton() const { return m_startButton; }
    QLabel* setupLine() const { return m_setupLine; }
    SecondaryButton* setupButton() const { return m_setupButton; }
    QLabel* statusLine() const { return m_statusLine; }
    QLabel* hint() const { return m_hint; }
    ChromelessButton* sourceLink() const { return m_sourceLink; }
    QFrame* sourcePopover() const { return m_popover; }
    QLabel* balanceLabel() const { return m_balance; }
    SubtitleHistoryEntryButton* historyButton() const { return m_historyButton; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void pressStart();
    void showSourcePopover();
    void chooseSource(int index);
    void chooseTarget(int index);

    QPointer<AppModel> m_model;
    SessionActions m_actions;
    bool m_originalExpanded = false;
    std::vector<SourceLanguage> m_sourceItems;

    QComboBox* m_sourcePicker;
    QComboBox* m_targetPicker;
    StartButton* m_startButton;
    QWidget* m_setupBlock;
    QLabel* m_setupLine;
    SecondaryButton* m_setupButton;
    QWidget* m_statusBlock;
    QLabel* m_statusLine;
    QLabel* m_hint;
    ChromelessButton* m_sourceLink;
    QFrame* m_popover;
    QLabel* m_popoverText;
    QLabel* m_balance;
    SubtitleHistoryEntryButton* m_historyButton;
};

} // namespace sonvela
