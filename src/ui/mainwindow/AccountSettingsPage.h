#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;

namespace sonvela {

class AppModel;
class SecondaryButton;
class SegmentedPicker;
class SettingsDivider;
class SettingsRow;
class SettingsSwitch;

// The account settings: the signed-in address and remaining time with a refresh button (or a sign-in
// button while no usable account is there), the relay tier, quitting on window close and signing out;
// below them the developer contact button and the notes. Everything comes from the model.
class AccountSettingsPage : public QWidget {
    Q_OBJECT
public:
    static inline const QString swiftDescription = QStringLiteral("Swift 提供迅速的实时响应，面对快语速场景也能从容应对。");
    static inline const QString balancedDescription
        = QStringLiteral("Balanced 面对多人复杂的场景时，能够提供精准的识别和稳定的表现。");
    static inline const QString tierNote = QStringLiteral("切换翻译档位后，下次开始生效。");
    static inline const QString diagnosticNote = QStringLiteral("诊断模式已开启");

    explicit AccountSettingsPage(AppModel* model, QWidget* parent = nullptr);

    // Re-reads everything the page shows.
    void refresh();

    // The full signed-in address (the label may show it cut).
    const QString& emailText() const { return m_fullEmail; }
    // The signed-in rows.
    SettingsRow* emailRow() const { return m_emailRow; }
    QLabel* emailLabel() const { return m_email; }
    SettingsRow* balanceRow() const { return m_balanceRow; }
    QLabel* balanceLabel() const { return m_balance; }
    SecondaryButton* refreshButton() const { return m_refresh; }
    SettingsRow* signOutRow() const { return m_signOutRow; }
    SecondaryButton* signOutButton() const { return m_signOut; }
    // The signed-out row.
    SettingsRow* signInRow() const { return m_signInRow; }
    SecondaryButton* signInButton() const { return m_signIn; }
    // Always there.
    SegmentedPicker* tierPicker() const { return m_tier; }
    QLabel* tierDescription() const { return m_description; }
    SettingsSwitch* quitOnCloseSwitch() const { return m_quitOnClose; }
    SecondaryButton* contactButton() const { return m_contact; }
    QLabel* diagnosticLine() const { return m_diagnostic; }

Q_SIGNALS:
    // The contact button was pressed: the developer contact sheet is to be shown.
    void developerContactRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void elideEmail();

    QPointer<AppModel> m_model;
    QString m_fullEmail;
    SettingsRow* m_emailRow;
    QLabel* m_email;
    SettingsDivider* m_emailDivider;
    SettingsRow* m_balanceRow;
    QLabel* m_balance;
    SecondaryButton* m_refresh;
    SettingsDivider* m_balanceDivider;
    SettingsRow* m_signInRow;
    SecondaryButton* m_signIn;
    SettingsDivider* m_signInDivider;
    SegmentedPicker* m_tier;
    QLabel* m_description;
    SettingsSwitch* m_quitOnClose;
    SettingsDivider* m_signOutDivider;
    SettingsRow* m_signOutRow;
    SecondaryButton* m_signOut;
    SecondaryButton* m_contact;
    QLabel* m_diagnostic;
};

} // namespace sonvela
