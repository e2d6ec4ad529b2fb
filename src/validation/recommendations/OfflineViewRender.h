#pragma once

#include <QColor>
#include <QImage>
#include <QSize>

class QWidget;

namespace sonvela {

class ValidationOutputDirectory;

// Renders a widget that is never shown into a picture: the widget is made a top-level window of the
// given size in points (never mapped), laid out, given 0.15 s of the event loop to settle, laid out
// again and painted with its children over a background that fills every edge.
namespace OfflineViewRender {

// The picture at the widget's device-pixel ratio; a null image when nothing could be painted.
QImage render(QWidget& widget, QSize size, const QColor& background);

// render() written as PNG into the directory under `fileName`. No picture: error code 2
// ("原生离线位图无法生成"); no PNG data: error code 3. File errors come from the directory.
void capture(QWidget& widget, QSize size, const QColor& background, const ValidationOutputDirectory& directory,
    const QString& fileName);

} // namespace OfflineViewRender

} // namespace sonvela
