#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>

namespace sonvela {

// The XEmbed system tray of the application's screen: whether a tray host (the owner of the selection
// _NET_SYSTEM_TRAY_S<screen>: a panel's notification area, trayer, a desktop's tray proxy) runs now, and
// when one starts. A starting host tells every client with a MANAGER message to the root window, which Qt's
// connection receives (it listens to the root window's structure); the watch sees that message before Qt
// handles it and signals on the next turn of the event loop. Main thread only; nothing off X11.
class X11TrayHostWatch final : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit X11TrayHostWatch(QObject* parent = nullptr);
    ~X11TrayHostWatch() override;
    X11TrayHostWatch(const X11TrayHostWatch&) = delete;
    X11TrayHostWatch& operator=(const X11TrayHostWatch&) = delete;

    // Whether a tray host owns the selection now (one round trip to the X server); false off X11.
    static bool hostRuns();

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

Q_SIGNALS:
    // A tray host has taken the selection.
    void hostStarted();

private:
    uint32_t m_managerMessage = 0;
    uint32_t m_selection = 0;
};

} // namespace sonvela
