#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace sonvela {

class AppModel;

// The sign-in sheet of the main window: an e-mail address, then the six-digit code mailed to it, or, while
// the account service was unreachable and a sign-in is kept, a single button that reconnects it. A thin
// view over the model: the address, the code, the busy flag, the message and the step all live there; the
// view shows them, binds its two fields to them and runs the model's three sign-in operations.
//
// The sheet is window-modal over its parent but runs no event loop of its own, so it never keeps the
// application from quitting. It is 400 px wide; its height follows its content.
class LoginView : public QDialog {
    Q_OBJECT
public:
    // Which text field has the keyboard focus.
    enum class Field { email, code };

    static constexpr int sheetWidth = 400;
    static inline const QString emailPlaceholder = QStringLiteral("name@example.com");
    static inline const QString codeSentPrefix = QStringLiteral("验证码已发送");

    // `quit` ends the application (QCoreApplication::quit when empty).
    explicit LoginView(AppModel* model, std::function<void()> quit = {}, QWidget* parent = nullptr);

    // The account service was unreachable and a sign-in is kept: only the reconnect button is offered.
    bool reconnectMode() const;
    // Whether the primary button can be pressed now.
    bool primaryEnabled() const;
    // Which field has the focus, none when neither has.
    std::optional<Field> focusedField() const;

    // The parts, for tests.
    QLabel* titleLabel() const { return m_title; }
    QLabel* subtitleLabel() const { return m_subtitle; }
    QWidget* emailBlock() const { return m_emailBlock; }
    QLineEdit* emailField() const { return m_emailField; }
    QWidget* codeBlock() const { return m_codeBlock; }
    QLineEdit* codeField() const { return m_codeField; }
    QLabel* messageLabel() const { return m_message; }
    QPushButton* quitButton() const { return m_quitButton; }
    QPushButton* changeEmailButton() const { return m_changeEmailButton; }
    QPushButton* closeButton() const { return m_closeButton; }
    QPushButton* primaryButton() const { return m_primaryButton; }
    QLabel* footnoteLabel() const { return m_footnote; }

    // The colour of the message line: the secondary colour for the code-sent confirmation, red otherwise.
    QColor messageColour() const;

public slots:
    // Re-reads everything the sheet shows from the model.
    void refresh();
    // "关闭" and Escape: the sheet goes away; the address, the code and the step are kept.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void runPrimaryStep();
    void changeEmail();
    void quitApplication();
    void focusField(Field field);
    void applyHeight();
    // The primary button's style sheet, from the palette's colours.
    void applyPrimaryStyle();

    QPointer<AppModel> m_model;
    std::function<void()> m_quit;

    QLabel* m_icon;
    QLabel* m_title;
    QLabel* m_subtitle;
    QWidget* m_emailBlock;
    QLineEdit* m_emailField;
    QWidget* m_codeBlock;
    QLineEdit* m_codeField;
    QLabel* m_message;
    QPushButton* m_quitButton;
    QPushButton* m_changeEmailButton;
    QPushButton* m_closeButton;
    QPushButton* m_primaryButton = nullptr;
    QLabel* m_footnote;
};

} // namespace sonvela
