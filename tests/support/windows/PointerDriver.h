#pragma once

#include "support/core/EventLoop.h"

#include <QPoint>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace sonvela::test {

// Moves and presses the real X pointer with xdotool, so events go through the X server's own hit
// testing (input shapes, stacking) like a user's. Each call returns whether xdotool succeeded; the event
// loop runs briefly afterwards so that Qt sees the events.
class PointerDriver {
public:
    static bool run(const QStringList& arguments)
    {
        QProcess process;
        process.start(QStringLiteral("xdotool"), arguments);
        const bool ok = process.waitForFinished(5000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
        runFor(100);
        return ok;
    }

    static bool moveTo(QPoint point)
    {
        return run({QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y())});
    }

    static bool click(QPoint point)
    {
        return moveTo(point) && run({QStringLiteral("click"), QStringLiteral("1")});
    }

    static bool press() { return run({QStringLiteral("mousedown"), QStringLiteral("1")}); }
    static bool release() { return run({QStringLiteral("mouseup"), QStringLiteral("1")}); }
};

} // namespace sonvela::test
