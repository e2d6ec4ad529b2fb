/*
 * Builds the settings page: a row of tab buttons, one per category, above a stack holding the
 * general, subtitle and account pages, and a version line below. A tab click only writes its
 * category to the model. refresh reads the category back, checks its tab, shows its page, fixes
 * the page's height and refreshes all three pages. The page also opens the developer contact
 * dialog on request, and re-reads the autostart status whenever the application becomes active and
 * the controller is not busy.
 */
#include "ui/mainwindow/SettingsPage.h"

#include "app/model/AppModel.h"
#include "core/base/RawValueEnum.h"
#include "app/shell/LoginItemController.h"
#include "app/shell/SonvelaVersion.h"
#include "ui/mainwindow/AccountSettingsPage.h"
#include "ui/mainwindow/ChromelessButton.h"
#include "ui/mainwindow/DeveloperContactView.h"
#include "ui/mainwindow/GeneralSettingsPage.h"
#include "ui/mainwindow/MainWindowStyle.h"
#include "ui/mainwindow/SubtitleSettingsPage.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace sonvela {

namespace {

QString tabTitle(AppSettingsCategory category)
{
    switch (category) {
    case AppSettingsCategory::general:
        return QStringLiteral("常规");
    case AppSettingsCategory::subtitles:
        return QStringLiteral("字幕");
    case AppSettingsCategory::account:
        return QStringLiteral("账户");
    }
    // Reached only for a value outside the enum's cases, which gets an empty title.
    return {};
}

} // namespace

int SettingsPage::pageHeight(AppSettingsCategory category)
{
    // The height that refresh fixes for the page.
    return category == AppSettingsCategory::subtitles ? 417 : 337;
}

QString SettingsPage::versionText()
{
    return QStringLiteral("Quillory ") + SonvelaVersion::display();
}

SettingsPage::SettingsPage(AppModel* model, QWidget* parent, LoginItemController* loginItem)
    : QWidget(parent)
    , m_model(model)
    , m_tabRow(new QWidget(this))
    , m_stack(new QStackedWidget(this))
    , m_version(new QLabel(versionText(), this))
    , m_loginItem(loginItem != nullptr ? loginItem : new LoginItemController(LoginItemController::defaultOptions(), this))
    , m_general(new GeneralSettingsPage(model, m_loginItem, m_stack))
    , m_subtitles(new SubtitleSettingsPage(model, m_stack))
    , m_account(new AccountSettingsPage(model, m_stack))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(13);

    auto* tabs = new QHBoxLayout(m_tabRow);
    tabs->setContentsMargins(0, 0, 0, 0);
    tabs->setSpacing(17);
    // The order of allCases sets both the tab order and the order of the pages in the stack.
    for (AppSettingsCategory category : allCases<AppSettingsCategory>()) {
        auto* tab = new ChromelessButton(tabTitle(category), ChromelessButton::Kind::tab, m_tabRow);
        tabs->addWidget(tab, 0, Qt::AlignVCenter);
        m_tabs[category] = tab;
        connect(tab, &QAbstractButton::clicked, this, [this, category] {
            // The click changes only the model; the tab's checked state and the page shown change
            // only in refresh.
            if (m_model)
                m_model->setSettingsCategory(category);
        });

        // Any category other than general and subtitles gets the account page.
        QWidget* page = category == AppSettingsCategory::general ? static_cast<QWidget*>(m_general)
            : category == AppSettingsCategory::subtitles         ? static_cast<QWidget*>(m_subtitles)
                                                                 : static_cast<QWidget*>(m_account);
        // Each page is named by its category's raw value.
        page->setObjectName(rawValue(category));
        m_stack->addWidget(page);
        m_pages[category] = page;
    }
    tabs->addStretch(1);
    column->addWidget(m_tabRow);
    // The pages take the room between the tabs and the version line, whatever the other pages need.
    m_stack->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    column->addWidget(m_stack, 1);

    m_version->setTextFormat(Qt::PlainText);
    m_version->setFont(MainWindowStyle::font(11));
    m_version->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(m_version);

    connect(m_account, &AccountSettingsPage::developerContactRequested, this, &SettingsPage::showDeveloperContact);
    // The user may change the autostart entry elsewhere; the general page shows it anew on return.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // A status read is not started while the controller is busy.
        if (state == Qt::ApplicationActive && m_loginItem && !m_loginItem->busy())
            m_loginItem->refreshStatus();
    });
    refresh();
}

void SettingsPage::showDeveloperContact()
{
    // While a dialog is still held, a new request raises and activates it instead of opening a
    // second one.
    if (m_contact) {
        m_contact->raise();
        m_contact->activateWindow();
        return;
    }
    // The dialog belongs to the top-level window and is deleted when it closes.
    m_contact = new DeveloperContactView({}, window());
    m_contact->setAttribute(Qt::WA_DeleteOnClose);
    m_contact->open();
}

void SettingsPage::refresh()
{
    // Without a model nothing is shown anew.
    if (!m_model)
        return;
    const AppSettingsCategory selected = m_model->settingsCategory();
    for (const auto& [category, tab] : m_tabs)
        tab->setChecked(category == selected);
    m_stack->setCurrentWidget(m_pages.at(selected));
    setFixedHeight(pageHeight(selected));
    m_general->refresh();
    m_subtitles->refresh();
    m_account->refresh();
}

QWidget* SettingsPage::visibleCategoryPage() const
{
    return m_stack->currentWidget();
}

void SettingsPage::paintEvent(QPaintEvent*)
{
    // The thin divider over the bottom edge of the tab row.
    QPainter painter(this);
    const QRect row = m_tabRow->geometry();
    // A half-pixel line just below the tab row, across the full width of the page, in the primary
    // colour at 15 % of its opacity.
    painter.fillRect(QRectF(row.left(), row.bottom() + 0.5, width(), 0.5), MainWindowStyle::withOpacity(MainWindowStyle::primary(palette()), 0.15));
}

} // namespace sonvela
