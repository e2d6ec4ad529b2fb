#include "ui/menubar/StatusMenu.h"

#include "app/model/AppModel.h"
#include "app/shell/SonvelaVersion.h"
#include "ui/menubar/StatusIcons.h"

namespace sonvela {

StatusMenu::StatusMenu(AppModel* model, QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_menu(std::make_unique<QMenu>())
    , m_tray(std::make_unique<QSystemTrayIcon>())
{
    m_menu->addAction(QStringLiteral("打开 Quillory"), this, &StatusMenu::openMainWindowRequested);
    m_menu->addSeparator();
    m_menu->addAction(QStringLiteral("退出 Quillory"), this, &StatusMenu::quitRequested);
    m_tray->setContextMenu(m_menu.get());
    m_tray->setToolTip(SonvelaVersion::windowTitle());
    connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            Q_EMIT iconClicked();
    });
    if (m_model)
        connect(m_model, &AppModel::runningChanged, this, &StatusMenu::updateIcon);
    updateIcon();
}

StatusMenu::~StatusMenu()
{
    m_tray->hide();
}

bool StatusMenu::show()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    m_tray->show();
    return true;
}

void StatusMenu::updateIcon()
{
    const bool running = m_model && m_model->running();
    m_tray->setIcon(running ? StatusIcons::activeStatusIcon() : StatusIcons::idleStatusIcon());
}

} // namespace sonvela
