#pragma once

#include <QProxyStyle>

namespace sonvela {

// The application's widget style: the style Qt chose (or was told to use), with the box of a checkable
// menu item outlined in the control edge colour. The style's own edge there is a shade of the window
// colour that all but vanishes on the menu round an unchecked box (1.0:1 in the dark appearance, 2.0:1
// in the light one). The edge is drawn at 0.45 opacity on a disabled item.
class ApplicationStyle : public QProxyStyle {
    Q_OBJECT
public:
    // Over a new instance of the style named `baseStyleName` (QStyle::name()).
    explicit ApplicationStyle(const QString& baseStyleName);

    // Makes it the application's style unless it already is. Qt hands each widget the new style and
    // resets the application's palette: set the palette after this.
    static void install();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
        const QWidget* widget = nullptr) const override;
};

} // namespace sonvela
