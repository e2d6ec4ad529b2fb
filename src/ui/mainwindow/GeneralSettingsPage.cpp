/*
 * Builds the general settings page: a surface of four labelled rows (audio source, appearance,
 * silence pause, start at login), then the login-item note with its folder button, the source
 * status line and the closing hint. User actions flow one way, from each control's signal to a
 * setter on the model or the login-item controller. The other way, refresh() reads both back into
 * the controls; here it runs at construction, after the login switch is clicked and whenever the
 * controller reports a status, busy or error change. Both back ends are held by QPointer, so every
 * handler and refresh checks them first.
 */
#include "ui/mainwindow/GeneralSettingsPage.h"

#include "app/model/AppModel.h"
#include "app/shell/LoginItemController.h"
#include "core/base/RawValueEnum.h"
#include "ui/mainwindow/MainWindowStyle.h"
#include "ui/mainwindow/SecondaryButton.h"
#include "ui/mainwindow/SegmentedPicker.h"
#include "ui/mainwindow/SettingsDivider.h"
#include "ui/mainwindow/SettingsRow.h"
#include "ui/mainwindow/SettingsSurface.h"
#include "ui/mainwindow/SettingsSwitch.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

namespace sonvela {

namespace {

// Caption-style label for the note text and the two status lines: plain text so model strings are
// never read as rich text, placeholder colour from the palette, wrapping when long.
QLabel* captionLine(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(MainWindowStyle::caption());
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setWordWrap(true);
    return label;
}

QString appearanceTitle(AppAppearance appearance)
{
    switch (appearance) {
    case AppAppearance::automatic:
        return QStringLiteral("自动");
    case AppAppearance::light:
        return QStringLiteral("浅色");
    case AppAppearance::dark:
        return QStringLiteral("深色");
    }
    // Reached only for a value outside the three enumerators, which the switch does not cover.
    return {};
}

// Titles follow allCases order, so a segment's index is its appearance's position in allCases; the
// activated handler maps the index back that way.
QStringList appearanceTitles()
{
    QStringList titles;
    for (AppAppearance appearance : allCases<AppAppearance>())
        titles << appearanceTitle(appearance);
    return titles;
}

// Position of `value` in allCases<E>(), or -1 when absent; if the cases were automatic, light,
// dark, then light would give 1.
template <typename E>
int indexOf(E value)
{
    const std::vector<E>& cases = allCases<E>();
    const auto found = std::find(cases.begin(), cases.end(), value);
    return found == cases.end() ? -1 : static_cast<int>(found - cases.begin());
}

} // namespace

// Members are initialised in declaration order; m_note is declared before m_noteText and
// m_systemSettings, so it already exists when they are created as its children.
GeneralSettingsPage::GeneralSettingsPage(AppModel* model, LoginItemController* loginItem, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_loginItem(loginItem)
    , m_source(new QComboBox(this))
    , m_appearance(new SegmentedPicker(appearanceTitles(), 154, QStringLiteral("外观"), this))
    , m_silencePause(new SettingsSwitch(QStringLiteral("静音 8 秒后暂停翻译"), this))
    , m_login(new SettingsSwitch(QStringLiteral("开机自动启动"), this))
    , m_note(new QWidget(this))
    , m_noteText(captionLine(m_note))
    , m_systemSettings(new SecondaryButton(QStringLiteral("打开文件夹"), m_note))
    , m_sourceStatus(captionLine(this))
    , m_closingHint(captionLine(this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(9);

    m_source->setAccessibleName(QStringLiteral("音频来源"));
    m_source->setFixedWidth(154);
    // Items go in allCases order, so a combo index equals a position in allCases; the activated
    // handler and refresh both rely on this.
    for (AudioSource source : allCases<AudioSource>())
        m_source->addItem(displayName(source));

    auto* surface = new SettingsSurface(this);
    surface->addRow(new SettingsRow(QStringLiteral("音频来源"), m_source, surface));
    surface->addRow(new SettingsDivider(surface));
    surface->addRow(new SettingsRow(QStringLiteral("外观"), m_appearance, surface));
    surface->addRow(new SettingsDivider(surface));
    surface->addRow(new SettingsRow(QStringLiteral("静音 8 秒后暂停翻译"), m_silencePause, surface));
    surface->addRow(new SettingsDivider(surface));
    surface->addRow(new SettingsRow(QStringLiteral("开机自动启动"), m_login, surface));
    column->addWidget(surface);

    // The note is a row widget of its own so refresh can show or hide its text and button
    // together.
    auto* note = new QHBoxLayout(m_note);
    note->setContentsMargins(0, 0, 0, 0);
    note->addWidget(m_noteText, 1, Qt::AlignVCenter);
    note->addWidget(m_systemSettings, 0, Qt::AlignVCenter);
    column->addWidget(m_note);
    column->addWidget(m_sourceStatus);
    column->addWidget(m_closingHint);
    column->addStretch(1);

    // The index is bounds-checked against the cases before use, so -1 or a stale index changes
    // nothing.
    connect(m_source, &QComboBox::activated, this, [this](int index) {
        const std::vector<AudioSource>& sources = allCases<AudioSource>();
        if (m_model && index >= 0 && index < static_cast<int>(sources.size()))
            m_model->setSource(sources[static_cast<size_t>(index)]);
    });
    connect(m_appearance, &SegmentedPicker::activated, this, [this](int index) {
        const std::vector<AppAppearance>& appearances = allCases<AppAppearance>();
        if (m_model && index >= 0 && index < static_cast<int>(appearances.size()))
            m_model->setAppearance(appearances[static_cast<size_t>(index)]);
    });
    // clicked carries the checked state after the user's toggle; setChecked in refresh does not
    // emit clicked, so refreshing never writes back to the model.
    connect(m_silencePause, &QAbstractButton::clicked, this, [this](bool on) {
        if (m_model)
            m_model->setAutoPauseOnSilence(on);
    });
    connect(m_login, &QAbstractButton::clicked, this, [this](bool on) {
        if (m_loginItem)
            m_loginItem->setEnabled(on);
        // Re-reads requested() and busy(), so the switch shows what the controller accepted rather
        // than the click alone.
        refresh();
    });
    connect(m_systemSettings, &QAbstractButton::clicked, this, &GeneralSettingsPage::openLoginItemSettings);
    // Without a controller, refresh keeps the login switch off and disabled and hides the note.
    if (loginItem) {
        connect(loginItem, &LoginItemController::statusChanged, this, &GeneralSettingsPage::refresh);
        connect(loginItem, &LoginItemController::busyChanged, this, &GeneralSettingsPage::refresh);
        connect(loginItem, &LoginItemController::errorMessageChanged, this, &GeneralSettingsPage::refresh);
    }
    refresh();
}

void GeneralSettingsPage::refresh()
{
    // Without a model nothing is updated, not even the login controls.
    if (!m_model)
        return;
    const AppModel& model = *m_model;
    {
        const QSignalBlocker blocker(m_source);
        // Blocked so the programmatic change emits no index signals; -1 from indexOf leaves
        // nothing selected.
        m_source->setCurrentIndex(indexOf(model.source()));
    }
    // The source cannot be changed while translation is running or the model is busy.
    m_source->setEnabled(!model.running() && !model.busy());
    m_appearance->setCurrentIndex(indexOf(model.appearance()));
    m_silencePause->setChecked(model.autoPauseOnSilence());

    if (m_loginItem) {
        m_login->setChecked(m_loginItem->requested());
        m_login->setEnabled(!m_loginItem->busy());
        const std::optional<QString>& error = m_loginItem->errorMessage();
        // Example: status requiresApproval and no error shows approvalText; any error, whatever
        // the status, shows the error's text instead.
        const bool noteShown = m_loginItem->status() == LoginItemController::Status::requiresApproval || error.has_value();
        m_note->setVisible(noteShown);
        m_noteText->setText(error.value_or(approvalText));
    } else {
        m_login->setChecked(false);
        m_login->setEnabled(false);
        m_note->setVisible(false);
    }

    m_sourceStatus->setText(model.sourceStatus());
    m_closingHint->setText(model.quitOnWindowClose() ? quitsOnCloseHint : keepsRunningHint);
}

void GeneralSettingsPage::openLoginItemSettings()
{
    // The desktop has no login-items pane: the autostart folder that holds the entry is the place to check.
    const QString folder = LoginItemController::defaultOptions().autostartDirectory;
    // When the autostart directory does not exist, the home folder is opened instead.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QDir(folder).exists() ? folder : QDir::homePath()));
}

} // namespace sonvela
