#pragma once

#include <QPointer>
#include <QWidget>

class QComboBox;
class QLabel;

namespace sonvela {

class AppModel;
class LoginItemController;
class SecondaryButton;
class SegmentedPicker;
class SettingsSwitch;

// The general settings: audio source, appearance, the silence pause and start at login, then the login
// item's note, the audio-source status and what closing the window does. Every control is bound to the
// model (or to the login item), which persists the change.
class GeneralSettingsPage : public QWidget {
    Q_OBJECT
public:
    static inline const QString approvalText = QStringLiteral("请在系统登录项中允许 Quillory 自动启动。");
    static inline const QString quitsOnCloseHint = QStringLiteral("关闭窗口会退出应用，可在账户页修改此行为。");
    static inline const QString keepsRunningHint = QStringLiteral("关闭窗口仍在后台运行，可从托盘图标或启动器重新打开。");

    GeneralSettingsPage(AppModel* model, LoginItemController* loginItem, QWidget* parent = nullptr);

    // Re-reads everything the page shows.
    void refresh();

    QComboBox* sourcePicker() const { return m_source; }
    SegmentedPicker* appearancePicker() const { return m_appearance; }
    SettingsSwitch* silencePauseSwitch() const { return m_silencePause; }
    SettingsSwitch* loginSwitch() const { return m_login; }
    QWidget* approvalNote() const { return m_note; }
    QLabel* approvalNoteText() const { return m_noteText; }
    SecondaryButton* systemSettingsButton() const { return m_systemSettings; }
    QLabel* sourceStatusLine() const { return m_sourceStatus; }
    QLabel* closingHint() const { return m_closingHint; }

private:
    void openLoginItemSettings();

    QPointer<AppModel> m_model;
    QPointer<LoginItemController> m_loginItem;
    QComboBox* m_source;
    SegmentedPicker* m_appearance;
    SettingsSwitch* m_silencePause;
    SettingsSwitch* m_login;
    QWidget* m_note;
    QLabel* m_noteText;
    SecondaryButton* m_systemSettings;
    QLabel* m_sourceStatus;
    QLabel* m_closingHint;
};

} // namespace sonvela
