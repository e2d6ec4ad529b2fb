/*
 * Builds one settings row: the title, an expanding gap and the caller's control, vertically
 * centred in a margin-free horizontal layout.
 */
#include "ui/mainwindow/SettingsRow.h"

#include "ui/mainwindow/MainWindowStyle.h"

#include <QHBoxLayout>
#include <QLabel>

namespace sonvela {

SettingsRow::SettingsRow(const QString& title, QWidget* control, QWidget* parent)
    : QWidget(parent)
    , m_title(new QLabel(title, this))
{
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(MainWindowStyle::font(13));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(m_title, 0, Qt::AlignVCenter);
    // The expanding spacer takes all spare width and pushes the control to the trailing edge; its
    // 4 px is the least gap kept.
    layout->addSpacerItem(new QSpacerItem(4, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layout->addWidget(control, 0, Qt::AlignVCenter);
    setMinimumHeight(36);
}

} // namespace sonvela
