#pragma once

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <memory>

namespace sonvela {

class AppModel;

// The tray icon and its menu: the outlined mark while idle, the filled one while a session runs.
// Without a tray host nothing is shown.
class StatusMenu : public QObject {
    Q_OBJECT
public:
    explicit StatusMenu(AppModel* model, QObject* parent = nullptr);
    ~StatusMenu() override;

    // Shows the icon when the desktop has a tray host; false when it has none.
    bool show();
    QSystemTrayIcon* trayIcon() const { return m_tray.get(); }
    QMenu* menu() const { return m_menu.get(); }

Q_SIGNALS:
    // The user asked for the main window.
    void openMainWindowRequested();
    // The icon was clicked (the tray's counterpart of a click on the application's icon).
    void iconClicked();
    void quitRequested();

private:
    void updateIcon();

    QPointer<AppModel> m_model;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_tray;
};

} // namespace sonvela
