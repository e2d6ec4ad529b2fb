/*
 * Builds the sign-in sheet and keeps it in step with the model. Edits in the two fields write
 * through to the model, while model signals, palette changes, showing and focusing all go through
 * refresh(), which rewrites titles, visibility, enabled states and the message, then fixes the
 * sheet's height to its content. The primary button and Return in the code field start the model's
 * asynchronous sign-in operations through spawnTask, capturing QPointers so a model or sheet
 * destroyed during an await is noticed. The close button, Escape, the window's close box and the
 * quit button all clear the model's showingLogin flag first.
 */
#include "ui/mainwindow/LoginView.h"

#include "app/model/AppModel.h"
#include "core/account/AccountClient.h"
#include "core/async/TaskSpawner.h"
#include "ui/mainwindow/MainWindowStyle.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace sonvela {

namespace {

// Fixed red for error messages, the same in every appearance.
const QColor systemRed(255, 59, 48);

// A label over a field: the 11 px medium title and the field, 8 px apart.
QWidget* fieldBlock(const QString& title, QLineEdit* field, QWidget* parent)
{
    auto* block = new QWidget(parent);
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* label = new QLabel(title, block);
    label->setFont(MainWindowStyle::font(11, QFont::Medium));
    layout->addWidget(label);
    // The field is created before its block and reparented here, so the caller keeps its pointer
    // while the block owns it.
    field->setParent(block);
    layout->addWidget(field);
    return block;
}

// Colours go through the palette; refresh calls this each time because the secondary and tertiary
// colours derive from the current palette.
void setForeground(QLabel* label, const QColor& colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

} // namespace

LoginView::LoginView(AppModel* model, std::function<void()> quit, QWidget* parent)
    : QDialog(parent)
    , m_model(model)
    , m_quit(std::move(quit))
{
    setObjectName(QStringLiteral("login"));
    setWindowTitle(QStringLiteral("登录 Quillory"));
    // Window-modal: only the parent window is blocked, not the whole application.
    setWindowModality(Qt::WindowModal);
    setFixedWidth(sheetWidth);
    setSizeGripEnabled(false);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(24, 24, 24, 24);
    root->setSpacing(18);

    // Header: the application's image, the title and the subtitle.
    auto* header = new QHBoxLayout;
    m_icon = new QLabel(this);
    m_icon->setFixedSize(38, 38);
    m_icon->setScaledContents(true);
    const QIcon icon = QApplication::windowIcon();
    // With no application icon the label stays empty but keeps its 38 px square.
    if (!icon.isNull())
        m_icon->setPixmap(icon.pixmap(QSize(38, 38), devicePixelRatio()));
    header->addWidget(m_icon, 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    m_title = new QLabel(this);
    m_title->setFont(MainWindowStyle::font(17, QFont::DemiBold));
    m_subtitle = new QLabel(this);
    m_subtitle->setFont(MainWindowStyle::caption());
    titles->addWidget(m_title);
    titles->addWidget(m_subtitle);
    header->addLayout(titles);
    header->addStretch(1);
    root->addLayout(header);

    m_emailField = new QLineEdit;
    m_emailField->setPlaceholderText(emailPlaceholder);
    m_emailField->setObjectName(QStringLiteral("email"));
    m_emailBlock = fieldBlock(QStringLiteral("邮箱地址"), m_emailField, this);
    root->addWidget(m_emailBlock);

    m_codeField = new QLineEdit;
    m_codeField->setPlaceholderText(QStringLiteral("6 位验证码"));
    m_codeField->setObjectName(QStringLiteral("code"));
    m_codeBlock = fieldBlock(QStringLiteral("邮件验证码"), m_codeField, this);
    root->addWidget(m_codeBlock);

    // The message is shown as given, never read as rich text.
    m_message = new QLabel(this);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setFont(MainWindowStyle::caption());
    root->addWidget(m_message);

    auto* buttons = new QHBoxLayout;
    m_quitButton = new QPushButton(QStringLiteral("退出 Quillory"), this);
    m_changeEmailButton = new QPushButton(QStringLiteral("更换邮箱"), this);
    m_closeButton = new QPushButton(QStringLiteral("关闭"), this);
    m_primaryButton = new QPushButton(this);
    m_primaryButton->setObjectName(QStringLiteral("primary"));
    // Return belongs to the code field alone; no button is pressed by it.
    for (QPushButton* button : { m_quitButton, m_changeEmailButton, m_closeButton, m_primaryButton }) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    // Called only once the button exists; changeEvent calls it again on palette changes.
    applyPrimaryStyle();
    buttons->addWidget(m_quitButton);
    buttons->addWidget(m_changeEmailButton);
    buttons->addStretch(1);
    buttons->addWidget(m_closeButton);
    buttons->addWidget(m_primaryButton);
    root->addLayout(buttons);

    m_footnote = new QLabel(QStringLiteral("登录信息安全保存在这台电脑的桌面密钥环"), this);
    m_footnote->setFont(MainWindowStyle::font(10));
    root->addWidget(m_footnote);

    // textEdited, unlike textChanged, is not emitted by setText, so refresh writing the model's
    // value back never loops into the model.
    connect(m_emailField, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_model)
            m_model->setLoginEmail(text);
    });
    connect(m_codeField, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_model)
            m_model->setLoginCode(text);
    });
    // Submitting the code asks the model to check it, whatever the primary button's state.
    connect(m_codeField, &QLineEdit::returnPressed, this, [this] {
        if (!m_model)
            return;
        // The coroutine captures only this QPointer, not `this`, and checks it after starting, so
        // a model deleted meanwhile is skipped.
        const QPointer<AppModel> model = m_model;
        spawnTask(this, [model](CancellationToken) -> QCoro::Task<void> {
            if (model)
                co_await model->verifyLoginCode();
        });
    });
    connect(m_quitButton, &QPushButton::clicked, this, &LoginView::quitApplication);
    connect(m_changeEmailButton, &QPushButton::clicked, this, &LoginView::changeEmail);
    connect(m_closeButton, &QPushButton::clicked, this, &LoginView::reject);
    connect(m_primaryButton, &QPushButton::clicked, this, &LoginView::runPrimaryStep);

    if (m_model) {
        // Every one of these model signals leads to a full refresh.
        for (const auto signal : { &AppModel::loginEmailChanged, &AppModel::loginCodeChanged, &AppModel::codeSentChanged,
                 &AppModel::loginBusyChanged, &AppModel::loginMessageChanged, &AppModel::accountRestoringChanged,
                 &AppModel::accountConnectionUnavailableChanged, &AppModel::accountEmailChanged })
            connect(m_model, signal, this, &LoginView::refresh);
    }
    refresh();
}

bool LoginView::reconnectMode() const
{
    // Both conditions are needed: with no stored refresh token an unreachable service still shows
    // the normal address step.
    return m_model && m_model->accountConnectionUnavailable() && !m_model->account().refreshToken().isEmpty();
}

bool LoginView::primaryEnabled() const
{
    if (!m_model)
        return false;
    const AppModel& model = *m_model;
    if (model.loginBusy() || model.accountRestoring())
        return false;
    if (reconnectMode())
        return true;
    if (model.loginEmail().isEmpty())
        return false;
    // Example: code sent and the code is "12345" (5 chars) gives false; six chars gives true;
    // before sending, any non-empty address gives true.
    return !(model.codeSent() && model.loginCode().size() != 6);
}

std::optional<LoginView::Field> LoginView::focusedField() const
{
    if (m_emailField->hasFocus())
        return Field::email;
    if (m_codeField->hasFocus())
        return Field::code;
    return std::nullopt;
}

QColor LoginView::messageColour() const
{
    // Only a message starting with the code-sent prefix is secondary; every other message, known
    // or not, is red.
    if (m_model && m_model->loginMessage().startsWith(codeSentPrefix))
        return MainWindowStyle::secondary(palette());
    return systemRed;
}

void LoginView::refresh()
{
    if (!m_model)
        return;
    const AppModel& model = *m_model;
    const bool reconnect = reconnectMode();
    const bool codeSent = model.codeSent();

    m_title->setText(reconnect ? QStringLiteral("连接 Quillory") : QStringLiteral("登录 Quillory"));
    m_subtitle->setText(reconnect ? QStringLiteral("登录信息已保留，连接恢复后即可继续")
                                  : QStringLiteral("输入邮箱，获取一次性验证码"));
    setForeground(m_subtitle, MainWindowStyle::secondary(palette()));

    m_emailBlock->setVisible(!reconnect);
    // Written only when different, since setText moves the cursor to the end and would disturb
    // typing in the middle of the field.
    if (m_emailField->text() != model.loginEmail())
        m_emailField->setText(model.loginEmail());
    // The address is locked once a code is sent; changeEmail clears codeSent to unlock it.
    m_emailField->setEnabled(!model.loginBusy() && !codeSent);

    m_codeBlock->setVisible(codeSent && !reconnect);
    if (m_codeField->text() != model.loginCode())
        m_codeField->setText(model.loginCode());
    m_codeField->setEnabled(!model.loginBusy());

    // An empty message hides the line so it takes no height.
    m_message->setVisible(!model.loginMessage().isEmpty());
    m_message->setText(model.loginMessage());
    setForeground(m_message, messageColour());

    m_changeEmailButton->setVisible(codeSent && !reconnect);
    m_changeEmailButton->setEnabled(!model.loginBusy());
    m_primaryButton->setText(reconnect ? QStringLiteral("重新连接")
            : codeSent                 ? QStringLiteral("登录")
                                       : QStringLiteral("发送验证码"));
    m_primaryButton->setEnabled(primaryEnabled());

    setForeground(m_footnote, MainWindowStyle::tertiary(palette()));
    // Runs last so the new visibility of blocks, message and buttons is measured.
    applyHeight();
}

void LoginView::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // The texts' colours are taken from the palette: a new appearance colours them anew.
    if (event->type() == QEvent::PaletteChange) {
        applyPrimaryStyle();
        refresh();
    }
}

void LoginView::applyPrimaryStyle()
{
    if (!m_primaryButton)
        return;
    // Disabled, the primary button looks like any disabled button: the button colour and the dimmed label
    // of the palette's disabled group, not the accent.
    const auto css = [](const QColor& colour) {
        // Alpha is written as a fraction with three decimals: alpha 128 gives 0.502.
        return QStringLiteral("rgba(%1, %2, %3, %4)")
            .arg(colour.red())
            .arg(colour.green())
            .arg(colour.blue())
            .arg(QString::number(colour.alphaF(), 'f', 3));
    };
    const QPalette& colours = palette();
    const QString sheet = QStringLiteral(
        "QPushButton#primary { background-color: palette(highlight); color: palette(highlighted-text);"
        " border: none; border-radius: 6px; padding: 5px 14px; font-weight: 600; }"
        "QPushButton#primary:disabled { background-color: %1; color: %2; }")
                              .arg(css(colours.color(QPalette::Disabled, QPalette::Button)),
                                  css(colours.color(QPalette::Disabled, QPalette::ButtonText)));
    // Set only on a real change, since every setStyleSheet makes the button be restyled.
    if (m_primaryButton->styleSheet() != sheet)
        m_primaryButton->setStyleSheet(sheet);
}

void LoginView::applyHeight()
{
    QLayout* root = layout();
    // Activated first so blocks shown or hidden by refresh are counted; height-for-width is used
    // because the wrapping message's height depends on the fixed width.
    root->activate();
    const int height = root->hasHeightForWidth() ? root->totalHeightForWidth(sheetWidth) : root->totalSizeHint().height();
    setFixedHeight(height);
}

void LoginView::runPrimaryStep()
{
    if (!m_model)
        return;
    const QPointer<AppModel> model = m_model;
    const QPointer<LoginView> self(this);
    // The step is chosen from the model's state when it runs.
    if (reconnectMode()) {
        // Reconnection calls restoreAccount directly, with no task and no await.
        model->restoreAccount();
        return;
    }
    spawnTask(this, [model, self](CancellationToken) -> QCoro::Task<void> {
        if (!model)
            co_return;
        // Re-read inside the task, so the step follows codeSent as it is when the task starts.
        if (model->codeSent()) {
            co_await model->verifyLoginCode();
            co_return;
        }
        co_await model->requestLoginCode();
        // Both pointers are checked again after the await; focus moves to the code only if the
        // request left codeSent set.
        if (model && self && model->codeSent())
            self->focusField(Field::code);
    });
}

void LoginView::changeEmail()
{
    if (!m_model)
        return;
    // Returns to the address step: code and message are cleared while the address is kept for
    // editing.
    m_model->setCodeSent(false);
    m_model->setLoginCode(QString());
    m_model->setLoginMessage(QString());
    focusField(Field::email);
}

void LoginView::quitApplication()
{
    if (m_model)
        m_model->setShowingLogin(false);
    // The sheet closes first; the request to end follows on the next turn of the event loop.
    QTimer::singleShot(0, qApp, [quit = m_quit] {
        // Captured by value, so the function is still there if the sheet is destroyed before the
        // timer fires.
        if (quit)
            quit();
        else
            QCoreApplication::quit();
    });
}

void LoginView::reject()
{
    // Cleared before hiding, so the model no longer asks for the sheet once it is gone.
    if (m_model)
        m_model->setShowingLogin(false);
    QDialog::reject();
}

void LoginView::focusField(Field field)
{
    QLineEdit* target = field == Field::code ? m_codeField : m_emailField;
    // A field that was disabled a moment ago (the address while busy) takes the focus once enabled.
    refresh();
    target->setFocus(Qt::OtherFocusReason);
}

void LoginView::showEvent(QShowEvent* event)
{
    // Refreshed before the base show so the first frame already has the right texts and height.
    refresh();
    QDialog::showEvent(event);
    // Each presentation starts its focus afresh.
    focusField(m_model && m_model->codeSent() ? Field::code : Field::email);
}

void LoginView::closeEvent(QCloseEvent* event)
{
    // The window's own close button counts as "关闭".
    if (m_model)
        m_model->setShowingLogin(false);
    // The base handler then accepts the close and hides the sheet.
    QDialog::closeEvent(event);
}

} // namespace sonvela
