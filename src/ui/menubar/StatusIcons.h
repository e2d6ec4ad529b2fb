#pragma once

#include <QIcon>
#include <QImage>

namespace sonvela {

// The application icon and the two tray icons, each made once on first use and then kept.
class StatusIcons {
public:
    // share/sonvela/Sonvela.png beside the executable's bin/ folder; when it is missing or unreadable,
    // the icon the application already has.
    static const QIcon& icon();
    // The outlined mark (no session running) and the filled one (a session running).
    static const QIcon& idleStatusIcon();
    static const QIcon& activeStatusIcon();
    // The 18 x 18 mark in black: outlined with round joins, or filled.
    static QImage makeStatusIcon(bool outlined, qreal devicePixelRatio = 2.0);
};

} // namespace sonvela
