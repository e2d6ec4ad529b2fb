#pragma once

#include <QImage>
#include <QString>

namespace sonvela {

// The product wordmark shown above the light: the picture "QuilloryWordmark.png" from the installed
// share/sonvela folder (or the source tree's resources), cropped to its visible pixels and repainted as
// a near-white silhouette at 95 % opacity. Without a picture file the wordmark is drawn from the product
// name at run time and then treated the same way. Built once on first use.
namespace AuralumeWordmark {

const QImage& image();
// The crop and repaint applied to any source picture; a null image when no pixel is visible.
QImage silhouette(const QImage& source);

} // namespace AuralumeWordmark

} // namespace sonvela
