/*
 * Describes Qt's screens as SubtitleScreen values and measures text in the typesetter's default
 * font. screens and mainScreen both go through describe, so every screen is described the same
 * way.
 */
#include "platform/desktop/DesktopDisplayEnvironment.h"

#include "platform/text/QtTextTypesetter.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTextLayout>
#include <QTextOption>
#include <cmath>

namespace sonvela {

SubtitleScreen DesktopDisplayEnvironment::describe(const QScreen& screen)
{
    SubtitleScreen facts;
    facts.frame = QRectF(screen.geometry());
    facts.visibleFrame = QRectF(screen.availableGeometry());
    facts.backingScale = screen.devicePixelRatio();
    const QSizeF physical = screen.physicalSize();
    // The physical size is kept only when both sides are positive; otherwise it is left unset.
    if (physical.width() > 0 && physical.height() > 0)
        facts.physicalSizeMillimetres = physical;
    // Device pixels are the logical size times the device pixel ratio, rounded: 1366 wide at 1.25
    // gives 1707.5, which rounds to 1708.
    facts.pixelSize = QSize(int(std::lround(screen.geometry().width() * facts.backingScale)),
        int(std::lround(screen.geometry().height() * facts.backingScale)));
    return facts;
}

std::vector<SubtitleScreen> DesktopDisplayEnvironment::screens() const
{
    std::vector<SubtitleScreen> result;
    for (const QScreen* screen : QGuiApplication::screens())
        result.push_back(describe(*screen));
    return result;
}

std::optional<SubtitleScreen> DesktopDisplayEnvironment::mainScreen() const
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    // With no primary screen there is nothing to describe, and the caller gets no value.
    if (screen == nullptr)
        return std::nullopt;
    return describe(*screen);
}

double DesktopDisplayEnvironment::textWidth(const QString& text, double fontSize) const
{
    const QFont font = QtTextTypesetter(QtTextTypesetter::defaultFamilies(), QFont::Normal).font(fontSize);
    // One unbroken line with design metrics, so that the width does not depend on hinting.
    QTextLayout layout(text, font, &QtTextTypesetter::measuringDevice());
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setUseDesignMetrics(true);
    // Without wrapping, the whole text stays on one line, so the measured width is that of the
    // full string.
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    double width = 0;
    if (line.isValid()) {
        // A line width of 1e6 leaves room for any real text, so naturalTextWidth is the text's own
        // width; width stays 0 when no valid line was made.
        line.setLineWidth(1e6);
        width = line.naturalTextWidth();
    }
    layout.endLayout();
    return width;
}

} // namespace sonvela
