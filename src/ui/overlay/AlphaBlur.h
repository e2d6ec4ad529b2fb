#pragma once

class QImage;

namespace sonvela {

// Blurs an 8-bit alpha image in place with three box passes each way, which approximates a Gaussian
// whose reach is about `reach` pixels on each side. The image keeps its size: keep a margin of `reach`
// around what is drawn in it.
void blurAlpha(QImage& alpha8, int reach);

} // namespace sonvela
