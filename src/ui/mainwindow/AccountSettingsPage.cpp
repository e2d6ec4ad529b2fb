/*
 * Lays out the account settings as rows on a settings surface, with a contact button and notes
 * below. Each control is wired to the app model, and refresh() copies every shown value from the
 * model. Signed-in rows and the sign-in row are shown alternately according to accountReady(). The
 * email label keeps the full address in `m_fullEmail` and its tooltip, and shows it elided to the
 * label's width on every resize. refresh() runs at the end of construction, and nothing here calls
 * it again.
 */
#include "ui/mainwindow/AccountSettingsPage.h"

#include "app/model/AppModel.h"
#include "core/async/TaskSpawner.h"
#include "core/base/RawValueEnum.h"
#include "ui/mainwindow/MainWindowStyle.h"
#include "ui/mainwindow/SecondaryButton.h"
#include "ui/mainwindow/SegmentedPicker.h"
#include "ui/mainwindow/SettingsDivider.h"
#include "ui/mainwindow/SettingsRow.h"
#include "ui/mainwindow/SettingsSurface.h"
#include "ui/mainwindow/SettingsSwitch.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace sonvela {

namespace {

QLabel* captionLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(MainWindowStyle::caption());
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QString tierTitle(QwenModelChoice choice)
{
    // Any choice other than qwen38 gets the second title.
    return choice == QwenModelChoice::qwen38 ? QStringLiteral("Balanced") : QStringLiteral("Swift");
}

QStringList tierTitles()
{
    QStringList titles;
    // Titles follow allCases() order, so picker index i stands for allCases()[i]. Both the
    // activated handler and refresh() depend on this.
    for (QwenModelChoice choice : allCases<QwenModelChoice>())
        titles << tierTitle(choice);
    return titles;
}

} // namespace

AccountSettingsPage::AccountSettingsPage(AppModel* model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_email(captionLabel(this))
    , m_balance(new QLabel(this))
    , m_refresh(new SecondaryButton(QStringLiteral("↻"), this))
    , m_signIn(new SecondaryButton(QStringLiteral("邮箱登录"), this))
    , m_tier(new SegmentedPicker(tierTitles(), 190, QStringLiteral("翻译档位"), this))
    , m_description(captionLabel(this))
    , m_quitOnClose(new SettingsSwitch(QStringLiteral("关闭窗口时退出应用"), this))
    , m_signOut(new SecondaryButton(QStringLiteral("退出登录"), this))
    , m_contact(new SecondaryButton(QStringLiteral("联系开发者 / 领取体验时长"), this))
    , m_diagnostic(captionLabel(this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* surface = new SettingsSurface(this);
    // The address: one line, cut at the end when it is longer than the room beside the title.
    m_email->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_email->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_emailRow = new SettingsRow(QStringLiteral("邮箱账号"), m_email, surface);
    static_cast<QBoxLayout*>(m_emailRow->layout())->setStretchFactor(m_email, 1);
    // The filter sees each resize of the label, so the elided text is recomputed whenever its
    // width changes.
    m_email->installEventFilter(this);
    m_emailDivider = new SettingsDivider(surface);

    auto* balanceGroup = new QWidget(surface);
    auto* balanceLayout = new QHBoxLayout(balanceGroup);
    balanceLayout->setContentsMargins(0, 0, 0, 0);
    balanceLayout->setSpacing(8);
    m_balance->setTextFormat(Qt::PlainText);
    m_balance->setFont(MainWindowStyle::caption());
    // These widgets were created with the page as parent and are moved into the group that the row
    // lays out.
    m_balance->setParent(balanceGroup);
    m_refresh->setParent(balanceGroup);
    m_refresh->setToolTip(QStringLiteral("刷新额度"));
    m_refresh->setAccessibleName(QStringLiteral("刷新额度"));
    balanceLayout->addWidget(m_balance, 0, Qt::AlignVCenter);
    balanceLayout->addWidget(m_refresh, 0, Qt::AlignVCenter);
    m_balanceRow = new SettingsRow(QStringLiteral("可用时长"), balanceGroup, surface);
    m_balanceDivider = new SettingsDivider(surface);

    m_signInRow = new SettingsRow(QStringLiteral("账号"), m_signIn, surface);
    m_signInDivider = new SettingsDivider(surface);

    auto* tierRow = new SettingsRow(QStringLiteral("翻译档位"), m_tier, surface);
    m_description->setWordWrap(true);
    m_description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_description->setContentsMargins(0, 0, 0, 6);
    m_description->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    auto* quitRow = new SettingsRow(QStringLiteral("关闭窗口时退出应用"), m_quitOnClose, surface);
    m_signOutDivider = new SettingsDivider(surface);
    m_signOutRow = new SettingsRow(QStringLiteral("登录状态"), m_signOut, surface);

    surface->addRow(m_emailRow);
    surface->addRow(m_emailDivider);
    surface->addRow(m_balanceRow);
    surface->addRow(m_balanceDivider);
    surface->addRow(m_signInRow);
    surface->addRow(m_signInDivider);
    surface->addRow(tierRow);
    surface->addRow(m_description);
    // This divider is not stored, so it stays visible, unlike the dividers that refresh() toggles.
    surface->addRow(new SettingsDivider(surface));
    surface->addRow(quitRow);
    surface->addRow(m_signOutDivider);
    surface->addRow(m_signOutRow);
    column->addWidget(surface);
    column->addWidget(m_contact, 0, Qt::AlignLeft);
    QLabel* note = captionLabel(this);
    note->setText(tierNote);
    column->addWidget(note);
    m_diagnostic->setText(diagnosticNote);
    column->addWidget(m_diagnostic);
    column->addStretch(1);

    connect(m_refresh, &QAbstractButton::clicked, this, [this] {
        // A QPointer is captured so the task body skips the call if the model is gone before it
        // starts.
        QPointer<AppModel> model = m_model;
        if (!model)
            return;
        spawnTask(model.data(), [model](CancellationToken) -> QCoro::Task<void> {
            if (model)
                co_await model->refreshAccountBalance();
        });
    });
    connect(m_signIn, &QAbstractButton::clicked, this, [this] {
        if (m_model)
            m_model->openCredentialSettings();
    });
    connect(m_tier, &SegmentedPicker::activated, this, [this](int index) {
        const std::vector<QwenModelChoice>& choices = allCases<QwenModelChoice>();
        // An index of -1 or one beyond the choices is ignored.
        if (m_model && index >= 0 && index < static_cast<int>(choices.size()))
            m_model->setQwenModel(choices[static_cast<size_t>(index)]);
    });
    // `clicked` carries the new checked state. setChecked() in refresh() does not emit `clicked`,
    // so mirroring the model does not write back to it.
    connect(m_quitOnClose, &QAbstractButton::clicked, this, [this](bool on) {
        if (m_model)
            m_model->setQuitOnWindowClose(on);
    });
    connect(m_signOut, &QAbstractButton::clicked, this, [this] {
        QPointer<AppModel> model = m_model;
        if (!model)
            return;
        spawnTask(model.data(), [model](CancellationToken) -> QCoro::Task<void> {
            if (model)
                co_await model->logOut();
        });
    });
    connect(m_contact, &QAbstractButton::clicked, this, &AccountSettingsPage::developerContactRequested);
    refresh();
}

bool AccountSettingsPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_email && event->type() == QEvent::Resize)
        elideEmail();
    return QWidget::eventFilter(watched, event);
}

void AccountSettingsPage::elideEmail()
{
    // The text is elided to the label's current width, with a trailing ellipsis when it is too
    // long.
    m_email->setText(m_email->fontMetrics().elidedText(m_fullEmail, Qt::ElideRight, m_email->width()));
}

void AccountSettingsPage::refresh()
{
    if (!m_model)
        return;
    const AppModel& model = *m_model;
    const bool ready = model.accountReady();
    // While the session is running or busy, the tier picker and sign-out are disabled.
    const bool sessionBusy = model.running() || model.busy();
    for (QWidget* signedIn : { static_cast<QWidget*>(m_emailRow), static_cast<QWidget*>(m_emailDivider),
             static_cast<QWidget*>(m_balanceRow), static_cast<QWidget*>(m_balanceDivider),
             static_cast<QWidget*>(m_signOutDivider), static_cast<QWidget*>(m_signOutRow) })
        signedIn->setVisible(ready);
    m_signInRow->setVisible(!ready);
    m_signInDivider->setVisible(!ready);

    // The text is re-elided here only when the address changes, since width changes go through the
    // event filter.
    if (m_fullEmail != model.accountEmail()) {
        m_fullEmail = model.accountEmail();
        m_email->setToolTip(m_fullEmail);
        elideEmail();
    }
    m_balance->setText(model.accountBalanceLabel());
    const bool reconnect = model.accountConnectionUnavailable() && !model.accountRestoring();
    // The button reads "reconnect" only when the connection is unavailable and no restore is under
    // way.
    m_signIn->setText(reconnect ? QStringLiteral("重新连接") : QStringLiteral("邮箱登录"));

    const std::vector<QwenModelChoice>& choices = allCases<QwenModelChoice>();
    const auto tier = std::find(choices.begin(), choices.end(), model.qwenModel());
    // A model value missing from allCases() clears the selection with -1.
    m_tier->setCurrentIndex(tier == choices.end() ? -1 : static_cast<int>(tier - choices.begin()));
    m_tier->setEnabled(!sessionBusy);
    m_description->setText(model.qwenModel() == QwenModelChoice::qwen38 ? balancedDescription : swiftDescription);
    m_quitOnClose->setChecked(model.quitOnWindowClose());
    m_signOut->setEnabled(!sessionBusy);
    // The diagnostic note shows only while latency debugging is enabled.
    m_diagnostic->setVisible(model.latencyDebugEnabled());
}

} // namespace sonvela
