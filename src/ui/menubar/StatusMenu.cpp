/*
 * Builds the tray menu, wires its commands to the model and to the start, stop and history
 * options, and keeps its texts and the tray icon in step with the model. The constructor adds the
 * actions in the order of Item, then connects every notify signal of the model to refresh(), which
 * rewrites all texts and sets the icon only when its variant changes. show() makes the tray icon
 * at once when an XEmbed tray runs. Otherwise it creates host watchers, and the first host they
 * report leads to showIcon(), which drops the watchers and makes the icon through trayIcon().
 */
#include "ui/menubar/StatusMenu.h"

#include "app/model/AppModel.h"
#include "app/shell/SonvelaVersion.h"
#include "core/async/TaskSpawner.h"
#include "platform/dbus/StatusNotifierHostWatch.h"
#include "platform/x11/X11TrayHostWatch.h"

#include <QAction>
#include <QKeySequence>
#include <QMetaMethod>
#include <QMetaProperty>

#include <utility>

namespace sonvela {

StatusMenu::StatusMenu(AppModel* model, QObject* parent)
    : StatusMenu(model, Options {}, parent)
{
}

StatusMenu::StatusMenu(AppModel* model, Options options, QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_options(std::move(options))
    , m_menu(std::make_unique<QMenu>())
{
    // The actions are added in exactly the order of Item so that action(item) can index them; the
    // empty texts are filled in by the refresh() at the end of the constructor.
    QAction* state = m_menu->addAction(QString());
    state->setEnabled(false); // a plain line that cannot be chosen
    m_menu->addSeparator();
    connect(m_menu->addAction(QString()), &QAction::triggered, this, &StatusMenu::chooseStartStop);
    connect(m_menu->addAction(QStringLiteral("显示主窗口")), &QAction::triggered, this, &StatusMenu::openMainWindowRequested);
    connect(m_menu->addAction(QString()), &QAction::triggered, this, [this] {
        // m_model is a QPointer, so this check also covers a model destroyed after the menu was
        // built.
        if (m_model)
            m_model->toggleSubtitleAdjustment();
    });
    connect(m_menu->addAction(QStringLiteral("字幕记录")), &QAction::triggered, this, &StatusMenu::chooseHistory);
    m_menu->addSeparator();
    connect(m_menu->addAction(QStringLiteral("设置…")), &QAction::triggered, this, &StatusMenu::chooseSettings);
    m_menu->addSeparator();
    QAction* quitAction = m_menu->addAction(QStringLiteral("退出 Quillory"));
    quitAction->setShortcut(QKeySequence::Quit);
    // Quitting never waits for a running session to stop.
    connect(quitAction, &QAction::triggered, this, &StatusMenu::quitRequested);

    // Everything shown follows any published change of the model.
    if (m_model) {
        const QMetaObject* meta = m_model->metaObject();
        // connect() with a QMetaMethod signal needs a QMetaMethod slot too, so refresh() is looked
        // up through the meta-object rather than named directly.
        const QMetaMethod refreshSlot = staticMetaObject.method(staticMetaObject.indexOfSlot("refresh()"));
        // Starting at propertyOffset watches only the properties declared by the model's most
        // derived class, not those it inherits.
        for (int index = meta->propertyOffset(); index < meta->propertyCount(); ++index) {
            const QMetaProperty property = meta->property(index);
            if (property.hasNotifySignal())
                connect(m_model, property.notifySignal(), this, refreshSlot);
        }
    }
    // No tray exists yet, so this first refresh sets only the menu texts.
    refresh();
}

StatusMenu::~StatusMenu()
{
    if (m_tray)
        m_tray->hide();
}

void StatusMenu::show()
{
    if (X11TrayHostWatch::hostRuns()) {
        showIcon();
        return;
    }
    // The watchers are made once and kept across repeated show() calls until a host turns up.
    if (!m_trayHostWatch) {
        m_trayHostWatch = new X11TrayHostWatch(this);
        connect(m_trayHostWatch, &X11TrayHostWatch::hostStarted, this, &StatusMenu::showIcon);
    }
    if (!m_itemHostWatch) {
        m_itemHostWatch = new StatusNotifierHostWatch(QDBusConnection::sessionBus(), this);
        connect(m_itemHostWatch, &StatusNotifierHostWatch::hostAppeared, this, &StatusMenu::showIcon);
        connect(m_itemHostWatch, &StatusNotifierHostWatch::noHost, this, [this] {
            // The exchange clears the flag, so noTrayHost is signalled at most once per show(),
            // and not at all once showIcon() has cleared it.
            if (std::exchange(m_noTrayHostToSay, false))
                Q_EMIT noTrayHost();
        });
    }
    // The flag is set before asking, so a "no host" answer to this request is reported.
    m_noTrayHostToSay = true;
    m_itemHostWatch->ask();
}

void StatusMenu::showIcon()
{
    // Qt follows the host from here on; an answer still on its way changes nothing.
    m_noTrayHostToSay = false;
    // Each watcher is disconnected before its deferred deletion, so a later host signal from it
    // cannot run showIcon() a second time.
    if (X11TrayHostWatch* watch = std::exchange(m_trayHostWatch, nullptr)) {
        disconnect(watch, nullptr, this, nullptr);
        watch->deleteLater();
    }
    if (StatusNotifierHostWatch* watch = std::exchange(m_itemHostWatch, nullptr)) {
        disconnect(watch, nullptr, this, nullptr);
        watch->deleteLater();
    }
    trayIcon()->show();
}

QSystemTrayIcon* StatusMenu::trayIcon()
{
    if (m_tray)
        return m_tray.get();
    m_tray = std::make_unique<QSystemTrayIcon>();
    m_tray->setContextMenu(m_menu.get());
    m_tray->setToolTip(SonvelaVersion::windowTitle());
    connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            Q_EMIT iconClicked();
    });
    // The cached variant is cleared so that the refresh() below gives the new tray its icon even
    // when the variant has not changed.
    m_shownVariant.reset();
    refresh();
    return m_tray.get();
}

QAction* StatusMenu::action(Item item) const
{
    const QList<QAction*> actions = m_menu->actions();
    // Item values are action indices with the separators counted, so for example startStop is 2;
    // an index past the end gives nullptr.
    return item < actions.size() ? actions[item] : nullptr;
}

QString StatusMenu::stateLabel() const
{
    if (!m_model)
        return QStringLiteral("未开始");
    const AppModel& model = *m_model;
    // The checks run in priority order: a model that is busy and not running reads as starting,
    // even when its status is the connection problem.
    if (model.accountRestoring())
        return QStringLiteral("正在恢复登录");
    if (model.needsCredentialSetup())
        return QStringLiteral("需要登录");
    if (model.busy() && !model.running())
        return QStringLiteral("正在启动");
    if (!model.running() && model.customerStatus() == connectionProblemStatus)
        return QStringLiteral("连接异常");
    if (!model.running())
        return QStringLiteral("未开始");
    if (model.silencePaused())
        return QStringLiteral("静音暂停 · 有声音自动继续");
    return QStringLiteral("正在翻译");
}

StatusIcons::Variant StatusMenu::iconVariant() const
{
    return m_model ? StatusIcons::variantFor(m_model->running(), m_model->silencePaused()) : StatusIcons::Variant::idle;
}

void StatusMenu::refresh()
{
    const bool running = m_model && m_model->running();
    action(stateLine)->setText(QStringLiteral("Quillory · ") + stateLabel());
    QAction* startStopAction = action(startStop);
    startStopAction->setText(running                                    ? QStringLiteral("停止翻译")
            : m_model && m_model->needsCredentialSetup() ? QStringLiteral("登录账号…")
                                                         : QStringLiteral("开始翻译"));
    // The command is disabled while the model is busy, so a second start or stop cannot be spawned
    // in the meantime.
    startStopAction->setEnabled(m_model && !m_model->busy());
    action(adjustSubtitle)->setText(m_model && m_model->isAdjustingSubtitle() ? QStringLiteral("完成调整字幕栏")
                                                                             : QStringLiteral("调整字幕栏"));
    const StatusIcons::Variant variant = iconVariant();
    // A missing tray only skips the icon; m_shownVariant then stays unset until trayIcon() makes
    // one.
    if (m_tray && m_shownVariant != variant) {
        m_shownVariant = variant;
        m_tray->setIcon(StatusIcons::trayIcon(variant));
    }
}

void StatusMenu::chooseStartStop()
{
    if (!m_model)
        return;
    if (m_model->running()) {
        if (m_options.stop)
            spawnTask(this, [stop = m_options.stop](CancellationToken) { return stop(); });
        return;
    }
    if (m_model->needsCredentialSetup()) {
        m_model->openCredentialSettings();
        Q_EMIT openMainWindowRequested();
        return;
    }
    // The overlay is prepared even when no start function is set.
    m_model->prepareOverlay();
    if (m_options.start)
        spawnTask(this, [start = m_options.start](CancellationToken) { return start(); });
}

void StatusMenu::chooseHistory()
{
    // A set showHistory option replaces the fallback of flagging the model and opening the main
    // window.
    if (m_options.showHistory) {
        m_options.showHistory();
        return;
    }
    if (m_model)
        m_model->setShowingHistory(true);
    Q_EMIT openMainWindowRequested();
}

void StatusMenu::chooseSettings()
{
    if (m_model)
        m_model->setShowingSettings(true);
    Q_EMIT openMainWindowRequested();
}

} // namespace sonvela
