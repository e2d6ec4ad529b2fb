#pragma once

#include "core/history/SavedSubtitleSession.h"

#include <QCoroTask>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QListView;
class QStackedWidget;

namespace sonvela {

class SecondaryButton;
class SubtitleHistoryLibrary;
class SubtitleHistoryLineList;
class SubtitleHistorySessionList;

// The subtitle history window's content: the current owner's sessions on the left, the selected
// session's lines on the right, and retitle, delete, copy and export for that session. It changes
// nothing itself: renames and deletions go through the history store, copies and exports take the
// session's own text export. It follows the store's publications of sessions, message and loading, so
// a live session grows while it is shown. Its state lasts one presentation: make a new view each time
// the window is shown.
class SubtitleHistoryView : public QWidget {
    Q_OBJECT
public:
    // Asks where to export: calls `done` with the chosen file, or with none when the user cancels.
    using ExportFileChooser = std::function<void(QWidget* view, const QString& suggestedName, const QString& title,
        std::function<void(std::optional<QString>)> done)>;

    struct Options {
        // Unset: a save dialog for plain text, as a sheet on the active window or on its own.
        ExportFileChooser chooseExportFile;
    };

    static constexpr int contentWidth = 650;
    static constexpr int contentHeight = 490;
    static constexpr int sessionListWidth = 195;

    static inline const QString windowTitleText = QStringLiteral("字幕记录");
    static inline const QString countSuffix = QStringLiteral(" 段会话");
    static inline const QString closeText = QStringLiteral("关闭");
    static inline const QString footerText = QStringLiteral("自动保存在本机 · 不额外上传历史 · 不保存原始音频");
    static inline const QString loadingText = QStringLiteral("正在读取本机记录…");
    static inline const QString emptyText = QStringLiteral("暂无字幕记录");
    static inline const QString emptyHint = QStringLiteral("开始翻译后自动保存，重启仍可回看。");
    static inline const QString renameTooltip = QStringLiteral("修改会话标题");
    static inline const QString copyText = QStringLiteral("复制");
    static inline const QString exportText = QStringLiteral("导出文本…");
    static inline const QString deleteText = QStringLiteral("删除");
    static inline const QString timestampSwitchText = QStringLiteral("附带时间戳");
    static inline const QString timestampHintText = QStringLiteral("时间戳为本次会话经过时间，包含暂停等待。");
    static inline const QString renameTitle = QStringLiteral("修改会话标题");
    static inline const QString renamePlaceholder = QStringLiteral("标题");
    static inline const QString cancelText = QStringLiteral("取消");
    static inline const QString saveText = QStringLiteral("保存");
    static inline const QString deleteTitle = QStringLiteral("删除这段会话？");
    static inline const QString deleteMessage = QStringLiteral("删除后无法在记录库恢复，已导出的文本不受影响。");
    static inline const QString exportPanelTitle = QStringLiteral("导出字幕文本");
    static inline const QString copiedMessage = QStringLiteral("已复制");
    static inline const QString exportedMessage = QStringLiteral("已导出 UTF-8 文本");
    static inline const QString exportFailedMessage = QStringLiteral("导出失败，请选择可写入的位置重试。");

    // The note under the selected session's title.
    static QString outcomeNote(SavedSubtitleSession::Outcome outcome);

    // `dismiss` closes the presentation ("关闭").
    SubtitleHistoryView(SubtitleHistoryLibrary* library, std::function<void()> dismiss, Options options = {},
        QWidget* parent = nullptr);
    ~SubtitleHistoryView() override;

    std::optional<QUuid> selectedID() const { return m_selectedID; }
    // The store's current copy of the selected session.
    std::optional<SavedSubtitleSession> selected() const;
    bool includeTimestamps() const;
    void setIncludeTimestamps(bool include);
    std::optional<QString> operationMessage() const { return m_operationMessage; }

    // What the controls do.
    void clickSession(const QUuid& id);
    void copySelected();
    void exportSelected();
    void openRename();
    void openDeleteConfirmation();

    // The parts, for tests.
    QLabel* countLabel() const { return m_count; }
    SecondaryButton* closeButton() const { return m_closeButton; }
    QListView* sessionListView() const { return m_sessionView; }
    QListView* lineListView() const { return m_lineView; }
    SubtitleHistorySessionList* sessionList() const { return m_sessions; }
    SubtitleHistoryLineList* lineList() const { return m_lines; }
    QWidget* emptyPane() const { return m_emptyPane; }
    QLabel* emptyTitle() const { return m_emptyTitle; }
    QWidget* sessionPane() const { return m_sessionPane; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* noteLabel() const { return m_note; }
    SecondaryButton* renameButton() const { return m_renameButton; }
    SecondaryButton* copyButton() const { return m_copyButton; }
    SecondaryButton* exportButton() const { return m_exportButton; }
    SecondaryButton* deleteButton() const { return m_deleteButton; }
    QCheckBox* timestampSwitch() const { return m_timestampSwitch; }
    QLabel* timestampHint() const { return m_timestampHint; }
    QLabel* storeMessageLabel() const { return m_storeMessage; }
    QLabel* operationMessageLabel() const { return m_operationLabel; }
    // The open rename alert and its field, or null.
    QDialog* renameAlert() const { return m_renameAlert; }
    QLineEdit* renameField() const { return m_renameField; }
    // The open delete confirmation, or null.
    QMessageBox* deleteConfirmation() const { return m_deleteConfirmation; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QCoro::Task<void> runDelete(QPointer<SubtitleHistoryView> view, QPointer<SubtitleHistoryLibrary> library, QUuid id);

    void sessionsPublished();
    void setSelectedID(const std::optional<QUuid>& id);
    void selectFirstListed();
    void refreshDetail();
    void refreshMessages();
    void setOperationMessage(const QString& message);
    void chooseDefaultExportFile(const QString& suggestedName, std::function<void(std::optional<QString>)> done);
    void copySelectedLines();

    QPointer<SubtitleHistoryLibrary> m_library;
    std::function<void()> m_dismiss;
    Options m_options;
    std::optional<QUuid> m_selectedID;
    std::optional<QString> m_operationMessage;

    SubtitleHistorySessionList* m_sessions;
    SubtitleHistoryLineList* m_lines;
    QLabel* m_count;
    SecondaryButton* m_closeButton;
    QListView* m_sessionView;
    QListView* m_lineView;
    QStackedWidget* m_detail;
    QWidget* m_emptyPane;
    QLabel* m_emptyTitle;
    QWidget* m_sessionPane;
    QLabel* m_title;
    QLabel* m_note;
    SecondaryButton* m_renameButton;
    SecondaryButton* m_copyButton;
    SecondaryButton* m_exportButton;
    SecondaryButton* m_deleteButton;
    QCheckBox* m_timestampSwitch;
    QLabel* m_timestampHint;
    QLabel* m_storeMessage;
    QLabel* m_operationLabel;
    QPointer<QDialog> m_renameAlert;
    QPointer<QLineEdit> m_renameField;
    QPointer<QMessageBox> m_deleteConfirmation;
};

} // namespace sonvela
