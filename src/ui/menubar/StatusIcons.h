#pragma once

#include <QIcon>
#include <QImage>
#include <QPainterPath>

namespace sonvela {

// The application icon and the tray icons, each made once on first use and then kept.
//
// The tray's mark is drawn in two tones, a light line or a mid-grey body inside a dark rim, so that it
// reads on a light and on a dark panel alike (a tray on Linux does not tint the icon to suit its bar).
class StatusIcons {
public:
    // What the tray icon shows: the outlined mark while no session runs, the filled mark with a green dot
    // while one runs, and with a pause badge while it is paused for silence.
    enum class Variant { idle, running, silencePaused };

    // share/sonvela/Sonvela.png beside the executable's bin/ folder; when it is missing or unreadable,
    // the icon the application already has.
    static const QIcon& icon();
    // The outlined mark (no session running) and the filled one (a session running), without a badge.
    static const QIcon& idleStatusIcon();
    static const QIcon& activeStatusIcon();
    // The tray icon of a variant; `idle` is idleStatusIcon itself.
    static const QIcon& trayIcon(Variant variant);
    // The variant for a session state.
    static Variant variantFor(bool running, bool silencePaused);

    // The 18 x 18 mark: outlined with round joins, or filled; both inside a dark rim.
    static QImage makeStatusIcon(bool outlined, qreal devicePixelRatio = 2.0);
    // The mark of a variant with its badge over the bottom right corner.
    static QImage makeTrayImage(Variant variant, qreal devicePixelRatio = 2.0);

    // The eight-point outline of the mark in its 18 x 18 square, y growing downwards.
    static QPainterPath markPath();

    // The colours of the outline's light line, the filled body, the dark rim and the running dot.
    static QColor bodyColour();
    static QColor fillColour();
    static QColor rimColour();
    static QColor runningDotColour();
};

} // namespace sonvela
