#pragma once

#include <QByteArray>

namespace sonvela {

// The GLSL text of the light effect: one vertex program covering the drawable with two triangles, and
// one fragment text compiled twice, as the colour program and (with AURALUME_QUIET defined) as the quiet
// program. Both read the seven-vector ALUniform block and write premultiplied RGBA.
namespace AuralumeShaders {

QByteArray vertexSource();
QByteArray colourFragmentSource();
QByteArray quietFragmentSource();

} // namespace AuralumeShaders

} // namespace sonvela
