#pragma once

class QImage;

namespace sonvela {

// Blurs an 8-bit alpha image in place with `passes` box passes of `radius` pixels each way; together
// they approximate a Gaussian that reaches about radius × passes pixels to each side. The image keeps
// its size: keep that much margin around what is drawn in it.
void blurAlpha(QImage& alpha8, int radius, int passes);

} // namespace sonvela
