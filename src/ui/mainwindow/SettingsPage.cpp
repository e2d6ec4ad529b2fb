#include "ui/mainwindow/SettingsPage.h"

#include "app/model/AppModel.h"
#include "core/base/RawValueEnum.h"
#include "app/shell/SonvelaVersion.h"
#include "ui/mainwindow/ChromelessButton.h"
#include "ui/mainwindow/MainWindowStyle.h"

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
    return {};
}

// The spacing of each category page's column.
int pageSpacing(AppSettingsCategory category)
{
    switch (category) {
    case AppSettingsCategory::general:
        return 9;
    case AppSettingsCategory::subtitles:
        return 8;
    case AppSettingsCategory::account:
        return 10;
    }
    return 0;
}

} // namespace

int SettingsPage::pageHeight(AppSettingsCategory category)
{
    return category == AppSettingsCategory::subtitles ? 417 : 337;
}

QString SettingsPage::versionText()
{
    return QStringLiteral("Quillory ") + SonvelaVersion::display();
}

SettingsPage::SettingsPage(AppModel* model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_tabRow(new QWidget(this))
    , m_stack(new QStackedWidget(this))
    , m_version(new QLabel(versionText(), this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(13);

    auto* tabs = new QHBoxLayout(m_tabRow);
    tabs->setContentsMargins(0, 0, 0, 0);
    tabs->setSpacing(17);
    for (AppSettingsCategory category : allCases<AppSettingsCategory>()) {
        auto* tab = new ChromelessButton(tabTitle(category), ChromelessButton::Kind::tab, m_tabRow);
        tabs->addWidget(tab, 0, Qt::AlignVCenter);
        m_tabs[category] = tab;
        connect(tab, &QAbstractButton::clicked, this, [this, category] {
            if (m_model)
                m_model->setSettingsCategory(category);
        });

        auto* page = new QWidget(m_stack);
        page->setObjectName(rawValue(category));
        auto* pageColumn = new QVBoxLayout(page);
        pageColumn->setContentsMargins(0, 0, 0, 0);
        pageColumn->setSpacing(pageSpacing(category));
        pageColumn->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        m_stack->addWidget(page);
        m_pages[category] = page;
    }
    tabs->addStretch(1);
    column->addWidget(m_tabRow);
    column->addWidget(m_stack, 0, Qt::AlignTop);
    column->addStretch(1);

    m_version->setTextFormat(Qt::PlainText);
    m_version->setFont(MainWindowStyle::font(11));
    m_version->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(m_version);
    refresh();
}

void SettingsPage::refresh()
{
    if (!m_model)
        return;
    const AppSettingsCategory selected = m_model->settingsCategory();
    for (const auto& [category, tab] : m_tabs)
        tab->setChecked(category == selected);
    m_stack->setCurrentWidget(m_pages.at(selected));
    setFixedHeight(pageHeight(selected));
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
    painter.fillRect(QRectF(row.left(), row.bottom() + 0.5, width(), 0.5), MainWindowStyle::withOpacity(MainWindowStyle::primary(palette()), 0.15));
}

} // namespace sonvela
