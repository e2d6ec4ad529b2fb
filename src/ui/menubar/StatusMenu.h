#pragma once

#include "ui/menubar/StatusIcons.h"

#include <QCoroTask>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

class QAction;

namespace sonvela {

class AppModel;
class StatusNotifierHostWatch;
class X11TrayHostWatch;

// The tray item: the application's mark (filled while a session runs, outlined otherwise, with a badge
// for a running session and one for a silence pause) and its menu with the state line and the commands
// start or stop, show the main window, subtitle adjustment, subtitle history, settings and quit. Both
// are derived from the model on every change and keep no state of their own. Without a tray host
// nothing is shown until one starts.
//
// Qt chooses how a tray icon is shown once for the whole process, when the first one is made: as a
// StatusNotifierItem when a host shows such items on the session bus then, else as an XEmbed icon, which a
// host that starts later never turns into an item. So the icon is made only once a host is there (for a
// StatusNotifierItem host, once the watcher has answered so: Qt asks it again, blocking, when the icon is
// made), and the menu looks for either kind itself until then, without ever waiting for the bus.
class StatusMenu : public QObject {
    Q_OBJECT
public:
    struct Options {
        // How a translation is started and stopped (the session controller's operations); unset: the
        // command does nothing.
        std::function<QCoro::Task<void>()> start;
        std::function<QCoro::Task<void>()> stop;
        // Shows the subtitle history; unset: the model's showingHistory is set and the main window opened.
        std::function<void()> showHistory;
    };

    // The menu's items, in order; the separators are items too.
    enum Item { stateLine, divider1, startStop, showMainWindow, adjustSubtitle, history, divider2, settings, divider3, quit };

    static inline const QString connectionProblemStatus = QStringLiteral("翻译连接遇到问题，请在设置中查看");

    explicit StatusMenu(AppModel* model, QObject* parent = nullptr);
    StatusMenu(AppModel* model, Options options, QObject* parent = nullptr);
    ~StatusMenu() override;

    void setOptions(Options options) { m_options = std::move(options); }

    // Shows the icon as soon as the desktop has a tray host: now when an XEmbed tray runs, else when the
    // StatusNotifierItem watcher on the session bus answers that it has a host (asked without waiting, and
    // asked again while it does not answer), or when either kind starts later. When it is known that neither
    // kind is there, noTrayHost is signalled (once for this call). Once shown, Qt follows the host: an XEmbed
    // icon goes with its tray and comes back to the next one.
    void show();
    // The icon, made on first use (the first host, or this call: which fixes Qt's choice for the process).
    QSystemTrayIcon* trayIcon();
    QMenu* menu() const { return m_menu.get(); }
    QAction* action(Item item) const;

    // The state word of the first line.
    QString stateLabel() const;
    // The icon's variant for the model's state now.
    StatusIcons::Variant iconVariant() const;

public slots:
    // Re-reads the icon, the titles and the enabled states from the model.
    void refresh();

Q_SIGNALS:
    // The main window is to be opened and the application activated.
    void openMainWindowRequested();
    // The icon was clicked (the tray's counterpart of a click on the application's icon).
    void iconClicked();
    void quitRequested();
    // After show(): there is no tray host now (no XEmbed tray, and the StatusNotifierItem watcher answered
    // that it has no host, or none runs, or there is no session bus). A watcher that has not answered yet
    // is no answer. The icon still comes with the first host.
    void noTrayHost();

private:
    void showIcon();
    void chooseStartStop();
    void chooseHistory();
    void chooseSettings();

    QPointer<AppModel> m_model;
    Options m_options;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    std::optional<StatusIcons::Variant> m_shownVariant;
    // Looking for a tray host between a show without one and the first host.
    QPointer<X11TrayHostWatch> m_trayHostWatch;
    QPointer<StatusNotifierHostWatch> m_itemHostWatch;
    // A show() whose missing host is still to be signalled.
    bool m_noTrayHostToSay = false;
};

} // namespace sonvela
