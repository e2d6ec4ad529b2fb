/*
 * Supplies the GLSL texts for both light-effect programs. A vertex text covers the viewport with
 * two triangles, and one fragment text is compiled in two variants. Without AURALUME_QUIET, the
 * fragment resolves 16 samples per pixel of the colour image, and its ALUniform block has seven
 * vec4s. With AURALUME_QUIET, the block keeps only the first five, and the variation and palette
 * terms become constants. That variant also renders the quiet surface with 64 samples per pixel
 * and mixes it with the colour image by uQuiet. The GPU code links each fragment variant with the
 * same vertex text.
 */
#include "ui/lighteffect/AuralumeShaders.h"

namespace sonvela::AuralumeShaders {
namespace {

// The six corners are two triangles covering clip space from −1 to 1, so six vertices fill the
// whole viewport with no vertex buffer. The version line sits inside this text. The fragment text
// has none, because its callers put the version line and any define ahead of it, and GLSL requires
// #version to come first.
const char* const kVertex = R"glsl(#version 330 core
const vec2 corners[6] = vec2[6](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(-1.0, 1.0),
                                vec2(-1.0, 1.0), vec2(1.0, -1.0), vec2(1.0, 1.0));
void main()
{
    gl_Position = vec4(corners[gl_VertexID], 0.0, 1.0);
}
)glsl";

// Positions: gl_FragCoord has its origin at the bottom left, so it is already the upward-growing
// coordinate the surfaces use.
const char* const kFragment = R"glsl(
layout(std140) uniform ALUniform {
    vec4 geom;
    vec4 flow;
    vec4 connectState;
    vec4 tint;
    vec4 quietGrid;
#ifndef AURALUME_QUIET
    vec4 variation;
    vec4 palette;
#endif
} U;

out vec4 fragColour;

#define uRes U.geom.xy
#define uPhase U.geom.z
#define uAmp U.geom.w
#define uSat U.flow.x
#define uTintMix U.flow.y
#define uBrightness U.flow.z
#define uCool U.flow.w
#define uConnect U.connectState.x
#define uPresentSize U.connectState.yz
#define uNeutral U.connectState.w
#define uTint U.tint.xyz
#define uQuiet U.tint.w
#define uGridOrigin U.quietGrid.xy
#define uGridAligned U.quietGrid.z
#ifdef AURALUME_QUIET
#define uWeave 0.0
#define uPeakA 0.0
#define uPeakB 0.0
#define uVioletCyan 0.0
#define uRedBlue 0.0
#define CHROMA_BOOST(c) 1.0
#define WHITE_SHARE 1.0
#else
#define uWeave U.variation.x
#define uPeakA U.variation.y
#define uPeakB U.variation.z
#define uVioletCyan U.variation.w
#define uRedBlue U.palette.x
#define CHROMA_BOOST(c) (1.0 + 0.25 * chroma(c))
#define WHITE_SHARE 0.88
#endif

float g(float x, float s) { return exp(-(x * x) / (s * s)); }
float span(float v, float lo, float hi, float k)
{
    return smoothstep(lo - k, lo + k, v) * (1.0 - smoothstep(hi - k, hi + k, v));
}
float chroma(vec3 c) { return max(c.r, max(c.g, c.b)) - min(c.r, min(c.g, c.b)); }
vec3 saturate3(vec3 c) { return clamp(c, 0.0, 1.0); }

// Signed distance to a stadium of the given length and height filling the surface, in its own units.
float stadium(vec2 uv, vec2 size)
{
    vec2 P = (uv - 0.5) * size;
    float radius = size.y * 0.5;
    return length(vec2(max(abs(P.x) - (size.x * 0.5 - radius), 0.0), P.y)) - radius;
}

// How much d changes across one final screen pixel. Called only where control flow is uniform.
float finalFootprint(float d)
{
    vec2 perPixel = vec2(dFdx(d), dFdy(d)) * uRes / max(uPresentSize, vec2(1.0));
    return max(length(perPixel), 0.0001);
}

float coveredGaussian(float delta, float sigma, float f)
{
    float W = max(sqrt(sigma * sigma + f * f / 6.0), 0.48 * f);
    return g(delta, W) * sigma / W;
}

vec3 stateOverlay(vec3 colour, float x, float v, float t, float k, float whiten)
{
    float coolFlow = x + 0.20 * v * sin(0.41 * t) + 0.14 * sin(0.37 * t + 2.0 * x);
    vec3 cool = mix(vec3(0.025, 0.96, 1.0), vec3(0.08, 0.31, 1.0), smoothstep(-0.46, -0.04, coolFlow));
    cool = mix(cool, vec3(0.72, 0.12, 1.0), smoothstep(0.06, 0.44, coolFlow));
    cool = mix(cool, vec3(0.88, 0.97, 1.0), k * whiten);
    vec3 connecting = mix(vec3(0.025, 0.93, 1.0), vec3(0.075, 0.31, 1.0), smoothstep(-0.40, 0.40, coolFlow));
    cool = mix(cool, connecting, uConnect);
    colour = mix(colour, cool, uCool);
    colour = mix(vec3(0.89, 0.94, 0.98), colour, uSat);
    return mix(colour, uTint, uTintMix);
}

// The capsule's glass with the light inside; returns straight colour and coverage. f is the footprint
// of d (used by the quiet program only).
vec4 clearShell(vec2 uv, float d, float mask, vec3 colour, vec3 light, float opacity, float f)
{
    float t = uPhase;
    float x = 2.0 * uv.x - 1.0;
    float power = clamp(uBrightness, 0.0, 1.0);
#ifdef AURALUME_QUIET
    float well = g(uv.y - 0.5, mix(0.19, 0.095, uNeutral)) * g(x, mix(0.74, 0.58, uNeutral)) * power;
    float material = mix(0.065, 0.035, uNeutral) + mix(0.32, 0.075, uNeutral) * well;
#else
    float well = g(uv.y - 0.5, 0.19) * g(x, 0.74) * power;
    float material = 0.065 + 0.32 * well;
#endif
    vec3 body = vec3(0.10, 0.13, 0.16);
    float alpha = 1.0 - (1.0 - material) * (1.0 - opacity);
    float lower = 1.0 - smoothstep(0.06, 0.47, uv.y);
    float ends = smoothstep(0.51, 0.96, abs(x));
    float upper = smoothstep(0.66, 0.94, uv.y);
#ifdef AURALUME_QUIET
    float rimContour = coveredGaussian(d + 0.17, 0.115, f);
    float shadeContour = coveredGaussian(d + 0.43, 0.17, f);
    float causticContour = coveredGaussian(d + 0.38, 0.20, f);
#else
    float rimContour = g(d + 0.17, 0.115);
    float shadeContour = g(d + 0.43, 0.17);
    float causticContour = g(d + 0.38, 0.20);
#endif
    float rim = rimContour * (0.065 + 0.40 * lower + 0.10 * ends + 0.025 * upper * g(x + 0.25, 0.65));
    float shade = shadeContour * (0.09 + 0.13 * lower + 0.085 * ends);
#ifdef AURALUME_QUIET
    vec3 premul = (body * material * (1.0 - opacity) + 0.98 * light) * (1.0 - shade);
#else
    vec3 premul = body * material * (1.0 - opacity) * (1.0 - shade) + 0.98 * light * (1.0 - 0.25 * shade);
#endif
    alpha = 1.0 - (1.0 - alpha) * (1.0 - shade);
    vec3 rimColour = mix(vec3(0.78, 0.86, 0.90), colour, 0.22 * power);
    premul = premul * (1.0 - rim) + rimColour * rim;
    alpha = 1.0 - (1.0 - alpha) * (1.0 - rim);
    float reflected = g(d + 0.63, 0.29) * (0.09 * g(uv.y - 0.49, 0.16) * ends + 0.018 * lower * g(x, 0.75)) * power;
    premul += colour * reflected;
    alpha = 1.0 - (1.0 - alpha) * (1.0 - 0.4 * reflected);
    float caustic = causticContour * lower * g(x + 0.11, 0.48) * (0.34 + 0.035 * sin(0.63 * t + 5.0 * x))
        + 0.065 * g(uv.y - 0.075, 0.047) * g(x + 0.11, 0.41);
    premul += mix(vec3(0.81, 0.91, 0.98), colour, 0.15) * caustic;
    alpha = 1.0 - (1.0 - alpha) * (1.0 - 0.65 * caustic);
#ifndef AURALUME_QUIET
    alpha = max(alpha, clamp(max(premul.r, max(premul.g, premul.b)), 0.0, 1.0));
#endif
    return vec4(premul / max(alpha, 0.0001), alpha * mask);
}

// The calm single band of flowing light. f44 is the footprint of the 44 × 20 capsule (quiet program).
vec4 preservedSurface(vec2 q, float f44)
{
    vec2 uv = q / uRes;
    float x = 2.0 * uv.x - 1.0;
    float t = uPhase;
#ifdef AURALUME_QUIET
    float d = stadium(uv, vec2(44.0, 20.0));
    float aa = max(44.0 / uRes.x, 0.70 * f44);
    float f = f44;
#else
    float d = stadium(uv, vec2(38.0, 17.0));
    float aa = 38.0 / uRes.x;
    float f = 0.0;
#endif
    float mask = 1.0 - smoothstep(-0.7 * aa, 0.25 * aa, d);
    if (mask < 0.001)
        return vec4(0.0);
    float support = pow(max(0.0, 1.0 - pow(abs(x) / 0.91, 2.0)), 1.65);
    float drift = 0.14 * sin(0.37 * t) + 0.075 * sin(0.83 * t + 1.9);
    float bulk = g(x - drift, 0.43);
    float alive = clamp((uAmp - 0.90) / 0.44, 0.0, 1.0);
    float breath = 0.5 + 0.5 * sin(1.31 * t + 0.45 * sin(0.47 * t));
    float swell = sin(0.93 * t + 1.7);
    float breadth = (0.021 + 0.045 * breath + 0.175 * alive * (0.48 + 0.52 * swell * swell))
        * (0.30 + 0.70 * bulk) * support * mix(0.76, 1.0, smoothstep(0.78, 0.94, uAmp));
    float bend = (0.038 * sin(3.0 * x - 0.79 * t) + 0.032 * sin(5.1 * x + 0.38 * t + 1.2) + 0.015 * sin(1.17 * t + 1.7 * x))
        * support * uAmp * (1.0 + 0.14 * alive);
    float y = uv.y - 0.5 - bend;
    float fold = 0.011 * sin(5.8 * x + 0.63 * t) * support;
    float w = breadth * (1.0 + 0.20 * sin(3.3 * x - 0.51 * t) * (2.0 / (1.0 + exp(-40.0 * y)) - 1.0));
    float lens = exp(-pow(abs(y) / (w + 0.006), 3.2));
    float sheath = 0.11 * g(y, 1.55 * breadth + 0.015);
    float seam = g(y - fold, 0.48 * breadth + 0.005) * (0.14 + 0.28 * g(x - drift, 0.36));
    float aura = 0.048 * g(y, 2.0 * breadth + 0.030);
    float density = (0.69 * lens + sheath + seam) * support;

    float angle = 0.46 * t + (0.46 + 0.12 * alive) * sin(0.27 * t);
    float v = y / max(0.018, breadth);
    float flowValue = 1.55 * (x - drift) * cos(angle) + 0.58 * v * sin(angle) + 0.28 * sin(4.0 * x + 0.61 * t);
    float warm = smoothstep(-0.66, 0.67, flowValue);
    vec3 cold = mix(vec3(0.055, 0.18, 1.0), vec3(0.03, 0.94, 1.0), 0.5 + 0.5 * sin(2.5 * x + 0.41 * t));
    vec3 hot = mix(vec3(1.0, 0.045, 0.095), vec3(1.0, 0.48, 0.055), 0.5 + 0.5 * sin(2.1 * x - 0.53 * t + 1.0));
    vec3 colour = mix(cold, hot, warm);
    colour = mix(colour, vec3(1.0, 0.81, 0.08), g(flowValue - 0.38, 0.085) * (0.06 + 0.10 * alive));
    colour = mix(colour, vec3(0.66, 0.15, 1.0),
        g(x - 0.44 * sin(0.63 * t + 1.1), 0.25) * smoothstep(0.15, 0.95, v) * (0.60 + 0.15 * alive));
    float flash = pow(max(0.0, sin(1.19 * t + 1.3)), 8.0) * alive;
    float whiten = (0.19 + 0.21 * alive + 0.28 * flash + 0.08 * breath)
        * g(x - drift - 0.08 * sin(0.89 * t), 0.21 + 0.065 * alive) * g(y - fold, 0.66 * breadth + 0.006);
    colour = mix(colour, vec3(1.0, 0.985, 0.94), clamp(whiten, 0.0, 0.96));
    colour = stateOverlay(colour, x, v, t, 0.55, whiten);
    float intensity = uBrightness * (0.90 + 0.13 * breath + 0.16 * alive);
    float opacity = clamp((0.75 * density + aura) * uBrightness, 0.0, 0.96);
    vec3 light = colour * (density + aura) * intensity * CHROMA_BOOST(colour);
    return clearShell(uv, d, mask, colour, light, opacity, f);
}

// The faceted light (white = false) and the white flow (white = true): two faces folding over each
// other with five colour bands. f38 is the footprint of the 38 × 17 capsule (quiet program).
vec4 facetedSurface(vec2 q, bool white, float f38, float f44)
{
    vec2 uv = q / uRes;
    float x = 2.0 * uv.x - 1.0;
    float t = uPhase;
    float d = stadium(uv, vec2(38.0, 17.0));
#ifdef AURALUME_QUIET
    float aa = max(38.0 / uRes.x, 0.70 * f38);
    float f = f38;
#else
    float aa = 38.0 / uRes.x;
    float f = 0.0;
#endif
    float mask = 1.0 - smoothstep(-0.7 * aa, 0.25 * aa, d);
    // The faceted light shows only in saturated, untinted, non-cool states; the weight is the same for
    // every pixel, so a surface weighted 0 is not evaluated at all.
    float facetMode = (1.0 - uCool) * uSat * (1.0 - uTintMix);
    vec4 preserved = facetMode < 1.0 ? preservedSurface(q, f44) : vec4(0.0);
    if (facetMode <= 0.0)
        return preserved;
    if (mask < 0.001)
        return vec4(0.0);

    float support = pow(max(0.0, 1.0 - pow(abs(x) / 0.91, 2.0)), 1.35);
    float drift = 0.105 * sin(0.36 * t) + 0.042 * sin(0.73 * t + 1.9);
    float alive = clamp((uAmp - 0.94) / 0.40, 0.0, 1.0);
    float breath = 0.5 + 0.5 * sin(1.02 * t + 0.28 * sin(0.39 * t));
    float turn = 1.40 * t - 1.0 + uWeave;
    float upperDrift = 0.31 * sin(0.67 * t + 1.40 + uPeakA);
    float lowerDrift = 0.33 * sin(0.55 * t + 3.50 + uPeakB);
    float lowerBreath = 0.5 + 0.5 * sin(0.95 * t + 1.6);
    float upperBody = mix(0.094 + 0.014 * breath, 0.061 + 0.012 * breath, alive) + alive * (0.032 + 0.133 * g(x - upperDrift, 0.36));
    float lowerBody = mix(0.094 + 0.012 * lowerBreath, 0.061 + 0.010 * lowerBreath, alive) + alive * (0.031 + 0.125 * g(x - lowerDrift, 0.38));
    float Hu = upperBody * support;
    float Hl = lowerBody * support;
    float bend = (0.020 * sin(3.1 * x - 0.63 * t) + 0.013 * sin(4.6 * x + 0.35 * t + 1.2) + 0.045 * alive * sin(3.2 * x - 0.70 * t)) * support;
    float y = uv.y - 0.5 - bend;
    float breadth = (Hu + Hl) / 2.0;
    float w = mix(Hl, Hu, smoothstep(-0.007, 0.007, y));
    float v = y / max(0.008, w);

    float roll = cos(turn + 0.17 * sin(2.7 * x - 0.32 * t));
    float edgeShear = 0.11 * sin(3.6 * x + 0.43 * t) + 0.10 * x * sin(turn + 0.7);
    float top = 1.0 + 0.09 * sin(3.4 * x - 0.38 * t);
    float bottom = -1.0 + 0.11 * sin(3.5 * x + 0.31 * t + 1.2);
    float sw = mix(-bottom, top, smoothstep(-0.08, 0.08, v));
    float lens = 0.18 * span(v, bottom, top, 0.20) + 0.82 * exp(-pow(abs(v) / sw, 2.55));
    float sheath = 0.075 * g(y, 1.32 * breadth + 0.010);
    float seam = 0.065 * g(y - 0.010 * sin(4.5 * x + 0.52 * t) * support, 0.50 * breadth + 0.005);
    float aura = 0.027 * g(y, 1.70 * breadth + 0.018);
    float density = (0.61 * lens + sheath + 0.65 * seam) * pow(support, 0.55);

    float zActive = v * roll + 0.84 * (x - drift) * sin(turn) + edgeShear + 0.25 * sin(turn) * (v * v - 0.35) + 0.15 * sin(turn) * v;
    float quietTurn = 0.65 * t - 0.55 + 0.30 * uWeave;
    float zQuiet = v * cos(quietTurn) + 0.34 * (x - drift) * sin(quietTurn) + 0.07 * sin(3.4 * x + 0.30 * t);
    float z = mix(zQuiet, zActive, alive);
    float R = 0.29 + 0.10 * sin(3.1 * x + 0.62 * t);
    float O = 0.10 + 0.055 * sin(4.0 * x - 0.51 * t);
    float G = -0.045 + 0.045 * sin(3.3 * x + 0.71 * t);
    float C = -0.67 + 0.14 * sin(2.5 * x - 0.42 * t);
    float r = smoothstep(R - 0.22, R + 0.22, z);
    float o = smoothstep(O - 0.10, O + 0.10, z) * (1.0 - r);
    float faceGold = smoothstep(G - 0.07, G + 0.07, z) * (1.0 - r - o);
    float faceCyan = smoothstep(C - 0.22, C + 0.22, z) * (1.0 - r - o - faceGold);
    density += lens * (0.13 * r * g(z - 0.52, 0.43) + 0.17 * faceCyan * g(z + 0.32, 0.46) + 0.05 * o) * support;
    float gold = smoothstep(G - 0.14, G, z) * (1.0 - r - o);
    float cyan = smoothstep(C - 0.09, C + 0.35, z) * (1.0 - r - o - gold);
    float blue = max(0.0, 1.0 - r - o - gold - cyan);

#ifdef AURALUME_QUIET
    vec3 redColour = vec3(1.0, 0.035, 0.09);
    vec3 orangeColour = vec3(1.0, 0.36, 0.045);
    vec3 goldColour = vec3(1.0, 0.84, 0.20);
    vec3 cyanColour = vec3(0.035, 0.90, 1.0);
    vec3 blueColour = vec3(0.065, 0.22, 1.0);
    vec3 colour = r * redColour + o * orangeColour + gold * goldColour + cyan * cyanColour + blue * blueColour;
    colour += 4.0 * vec3(0.35, 0.0, 0.25) * gold * cyan;
#else
    vec3 redColour = mix(mix(vec3(1.0, 0.065, 0.075), vec3(0.61, 0.26, 1.0), uVioletCyan), vec3(1.0, 0.065, 0.10), uRedBlue);
    vec3 orangeColour = mix(mix(vec3(1.0, 0.46, 0.035), vec3(0.63, 0.27, 1.0), uVioletCyan), vec3(1.0, 0.11, 0.22), uRedBlue);
    vec3 goldColour = mix(mix(vec3(1.0, 0.86, 0.10), vec3(0.42, 0.34, 1.0), uVioletCyan), vec3(1.0, 0.22, 0.35), uRedBlue);
    vec3 cyanColour = mix(mix(vec3(0.025, 0.96, 1.0), vec3(0.035, 0.99, 1.0), uVioletCyan), vec3(0.08, 0.40, 1.0), uRedBlue);
    vec3 blueColour = mix(mix(vec3(0.055, 0.28, 1.0), vec3(0.055, 0.39, 1.0), uVioletCyan), vec3(0.14, 0.20, 1.0), uRedBlue);
    vec3 colour = r * redColour + o * orangeColour + gold * goldColour + cyan * cyanColour + blue * blueColour;
    colour += 4.0 * mix(vec3(0.35, 0.0, 0.25), vec3(0.05, 0.10, 0.38), uVioletCyan) * gold * cyan;
    float track = O - 0.01 + 0.03 * sin(4.1 * x + 0.31 * t);
    float foldWidth = 0.085 + 0.022 * sin(3.7 * x - 0.23 * t);
    float face = g(z - track, foldWidth) * (0.30 + 0.70 * g(x + 0.12 * sin(0.36 * t), 0.56));
    colour = mix(colour, vec3(0.35, 0.27, 1.0), 0.96 * uVioletCyan * face);
#endif

    float ht = 2.05 * t - 8.52;
    float pulse = pow(0.5 + 0.5 * sin(ht), 5.0);
    float side = smoothstep(0.06, 0.66, x + 0.18 * sin(0.54 * t));
    float facet = span(v, -0.08 + 0.25 * sin(turn), 0.92, 0.22) * side * (0.05 + 0.60 * pulse * alive);
    colour = mix(colour, vec3(0.61, 0.12, 1.0), facet);

    float unfold = alive * pulse;
    float shape;
    float whiten;
    float ridge;
    if (!white) {
        float fx = (x - drift + 0.045 * sin(ht)) / 0.68;
        float fw = pow(max(0.0, 1.0 - abs(fx)), 0.62);
        ridge = (-0.09 + 0.19 * sin(4.1 * x + 0.36 * ht)) * fw;
        float opening = unfold * (0.68 + 0.32 * smoothstep(-0.45, 0.42, x + 0.28 * cos(ht)));
        float low = ridge - (0.028 + 0.73 * opening) * fw;
        float high = ridge + (0.025 + 0.70 * opening) * fw * (0.90 + 0.20 * sin(4.6 * x + 1.0));
        shape = span(v, low, high, 0.095 + 0.07 * unfold) * smoothstep(0.02, 0.24, fw);
        float local = span(x, -0.44 + 0.14 * sin(ht), 0.49, 0.13);
        whiten = shape * local * (0.25 + 0.74 * unfold);
    } else {
        float fx = (x - drift + 0.045 * sin(turn)) / 0.68;
        float fw = pow(max(0.0, 1.0 - abs(fx)), 0.62);
        float local = span(x, -0.44 + 0.14 * sin(turn), 0.49, 0.13);
        float opening = unfold * (0.68 + 0.32 * smoothstep(-0.45, 0.42, x + 0.28 * cos(turn)));
        float junction = G + 0.035 * sin(3.3 * x + 0.36 * turn);
        float fusionWidth = 0.052 + 0.68 * opening * fw;
        shape = exp(-pow(abs(z - junction) / max(0.016, fusionWidth), 2.4)) * local * span(v, bottom, top, 0.20);
        whiten = shape * (0.25 + 0.74 * unfold);
        density += 0.65 * (0.065 * g(z - junction, 0.48) * lens - seam) * pow(support, 0.55) * unfold;
        ridge = (-0.09 + 0.19 * sin(4.1 * x + 0.36 * ht)) * fw;
    }
    float glow = (1.0 - alive) * (0.54 + 0.07 * breath) * g(v - ridge, 0.36) * g(x - drift, 0.52);
    whiten = 1.0 - (1.0 - whiten) * (1.0 - glow);
    colour = mix(colour, vec3(1.0, 0.992, 0.965), WHITE_SHARE * whiten);
    colour = stateOverlay(colour, x, v, t, 0.40, whiten);
    float hb = 0.5 + 0.5 * sin(1.31 * t + 0.45 * sin(0.47 * t));
    float intensity = uBrightness * (0.90 + 0.10 * hb + 0.08 * alive) * (1.0 + 0.16 * unfold * shape) * (1.0 + 0.055 * glow);
    if (!white)
        density += 0.105 * unfold * shape;
    else
        density *= 1.0 + 0.08 * unfold;
    float opacity = clamp((0.75 * density + aura) * uBrightness, 0.0, 0.96);
    vec3 light = colour * (density + aura) * intensity * CHROMA_BOOST(colour);
    return mix(preserved, clearShell(uv, d, mask, colour, light, opacity, f), facetMode);
}

vec2 surfacePosition(vec2 coord)
{
    return uGridAligned > 0.5 ? (coord - uGridOrigin) / uPresentSize * uRes : coord;
}

// One sample of the colour image: the faceted light, blended into the white flow when very active.
vec4 colorSample(vec2 coord)
{
    vec2 q = surfacePosition(coord);
#ifdef AURALUME_QUIET
    vec2 uv = q / uRes;
    float f38 = finalFootprint(stadium(uv, vec2(38.0, 17.0)));
    float f44 = finalFootprint(stadium(uv, vec2(44.0, 20.0)));
#else
    float f38 = 0.0;
    float f44 = 0.0;
#endif
    float activity = clamp((uAmp - 0.94) / 0.40, 0.0, 1.0);
    float highGate = smoothstep(0.18, 0.62, activity);
    vec4 S = facetedSurface(q, false, f38, f44);
    if (highGate > 0.0)
        S = mix(S, facetedSurface(q, true, f38, f44), highGate);
    return vec4(saturate3(S.rgb) * S.a, S.a);
}

// The 16-sample resolve of the colour image at this fragment.
vec4 colorSurface()
{
    vec4 sum = vec4(0.0);
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) {
            vec2 offset = (vec2(float(column), float(row)) + 0.5) / 4.0 - 0.5;
            sum += colorSample(gl_FragCoord.xy + vec2(offset.x, -offset.y));
        }
    return sum / 16.0;
}

#ifdef AURALUME_QUIET
// The quiet surface: one soft band in the 44 × 20 capsule, in presented coordinates.
vec4 quietSurface(vec2 uv)
{
    float t = uPhase;
    float x = 2.0 * uv.x - 1.0;
    float d = stadium(uv, vec2(44.0, 20.0));
    float sampleWidth = min(44.0 / uPresentSize.x, 20.0 / uPresentSize.y) / 8.0;
    float mask = 1.0 - smoothstep(-0.5 * sampleWidth, 0.5 * sampleWidth, d);
    if (mask < 0.001)
        return vec4(0.0);
    float support = pow(max(0.0, 1.0 - pow(abs(x) / 0.91, 2.0)), 1.65);
    float drift = 0.14 * sin(0.37 * t) + 0.075 * sin(0.83 * t + 1.9);
    float bulk = g(x - drift, 0.43);
    float alive = clamp((uAmp - 0.90) / 0.44, 0.0, 1.0);
    float breath = 0.5 + 0.5 * sin(1.31 * t + 0.45 * sin(0.47 * t));
    float swell = sin(0.93 * t + 1.7);
    float breadth = (0.021 + 0.045 * breath + 0.175 * alive * (0.48 + 0.52 * swell * swell))
        * (0.30 + 0.70 * bulk) * support * mix(0.76, 1.0, smoothstep(0.78, 0.94, uAmp));
    breadth = max(breadth, 0.045 * (0.30 + 0.70 * bulk) * support);
    float bend = (0.038 * sin(3.0 * x - 0.79 * t) + 0.032 * sin(5.1 * x + 0.38 * t + 1.2) + 0.015 * sin(1.17 * t + 1.7 * x))
        * support * uAmp * (1.0 + 0.14 * alive);
    float y = uv.y - 0.5 - bend;
    float fold = 0.011 * sin(5.8 * x + 0.63 * t) * support;
    float w = breadth * (1.0 + 0.20 * sin(3.3 * x - 0.51 * t) * (2.0 / (1.0 + exp(-40.0 * y)) - 1.0));
    float lens = exp(-pow(abs(y) / (w + 0.006), 3.2));
    float sheath = 0.11 * g(y, 1.55 * breadth + 0.015);
    float seam = g(y - fold, 0.48 * breadth + 0.005) * (0.17 + 0.35 * g(x - drift, 0.36));
    float aura = 0.018 * g(y, 2.0 * breadth + 0.030);
    float density = (0.76 * lens + sheath + seam) * support;

    float angle = 0.46 * t + (0.46 + 0.12 * alive) * sin(0.27 * t);
    float v = y / max(0.018, breadth);
    float flowValue = 1.55 * (x - drift) * cos(angle) + 0.58 * v * sin(angle) + 0.28 * sin(4.0 * x + 0.61 * t);
    float warm = smoothstep(-0.66, 0.67, flowValue);
    vec3 cold = mix(vec3(0.055, 0.18, 1.0), vec3(0.03, 0.94, 1.0), 0.5 + 0.5 * sin(2.5 * x + 0.41 * t));
    vec3 hot = mix(vec3(1.0, 0.045, 0.095), vec3(1.0, 0.48, 0.055), 0.5 + 0.5 * sin(2.1 * x - 0.53 * t + 1.0));
    vec3 colour = mix(cold, hot, warm);
    colour = mix(colour, vec3(1.0, 0.81, 0.08), g(flowValue - 0.38, 0.085) * (0.06 + 0.10 * alive));
    colour = mix(colour, vec3(0.66, 0.15, 1.0),
        g(x - 0.44 * sin(0.63 * t + 1.1), 0.25) * smoothstep(0.15, 0.95, v) * (0.60 + 0.15 * alive));
    float flash = pow(max(0.0, sin(1.19 * t + 1.3)), 8.0) * alive;
    float whiten = (0.19 + 0.21 * alive + 0.28 * flash + 0.08 * breath)
        * g(x - drift - 0.08 * sin(0.89 * t), 0.21 + 0.065 * alive) * g(y - fold, 0.66 * breadth + 0.006);
    colour = mix(colour, vec3(1.0, 0.985, 0.94), clamp(whiten, 0.0, 0.96));
    colour = stateOverlay(colour, x, v, t, 0.55, whiten);
    float intensity = uBrightness * (0.90 + 0.13 * breath + 0.16 * alive);
    float opacity = clamp((0.75 * density + aura) * uBrightness, 0.0, 0.96);
    vec3 light = colour * (density + aura) * intensity;

    // The quiet glass shell: the light well follows the band in the neutral look.
    float power = clamp(uBrightness, 0.0, 1.0);
    float oldWell = g(uv.y - 0.5, 0.19) * g(x, 0.74) * power;
    float shapedWell = g(y, max(0.045, 1.50 * breadth + 0.025)) * g(x - drift, 0.58) * power;
    float material = mix(0.065 + 0.32 * oldWell, 0.035 + 0.26 * shapedWell, uNeutral);
    vec3 body = vec3(0.10, 0.13, 0.16);
    float alpha = 1.0 - (1.0 - material) * (1.0 - opacity);
    vec3 premul = body * material * (1.0 - opacity) + 0.98 * light;
    float lower = 1.0 - smoothstep(0.06, 0.47, uv.y);
    float ends = smoothstep(0.51, 0.96, abs(x));
    float upper = smoothstep(0.66, 0.94, uv.y);
    float rim = g(d + 0.17, 0.24) * (0.115 / 0.24) * (0.080 + 0.40 * lower + 0.14 * ends + 0.025 * upper * g(x + 0.25, 0.65));
    float shade = g(d + 0.43, 0.30) * (0.17 / 0.30) * (0.09 + 0.13 * lower + 0.085 * ends);
    premul *= 1.0 - shade;
    alpha = 1.0 - (1.0 - alpha) * (1.0 - shade);
    vec3 rimColour = mix(vec3(0.78, 0.86, 0.90), colour, 0.22 * power);
    premul = premul * (1.0 - rim) + rimColour * rim;
    alpha = 1.0 - (1.0 - alpha) * (1.0 - rim);
    float reflected = g(d + 0.63, 0.29) * (0.09 * g(uv.y - 0.49, 0.16) * ends + 0.018 * lower * g(x, 0.75)) * power;
    premul += colour * reflected;
    alpha = 1.0 - (1.0 - alpha) * (1.0 - 0.4 * reflected);
    float caustic = g(d + 0.38, 0.29) * (0.20 / 0.29) * lower * g(x + 0.11, 0.48) * (0.34 + 0.035 * sin(0.63 * t + 5.0 * x))
        + 0.065 * g(uv.y - 0.075, 0.047) * g(x + 0.11, 0.41);
    premul += mix(vec3(0.81, 0.91, 0.98), colour, 0.15) * caustic;
    alpha = 1.0 - (1.0 - alpha) * (1.0 - 0.65 * caustic);
    return vec4(premul / max(alpha, 0.0001), alpha * mask);
}

void main()
{
    vec4 colourImage = vec4(0.0);
    if (uQuiet < 0.999)
        colourImage = colorSurface();
    if (uQuiet <= 0.0001) {
        fragColour = colourImage;
        return;
    }
    vec2 coord = gl_FragCoord.xy;
    vec2 pixel = uGridAligned > 0.5 ? coord - uGridOrigin : coord / uRes * uPresentSize;
    vec4 quiet = vec4(0.0);
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 8; ++column) {
            vec2 offset = (vec2(float(column), float(row)) + 0.5) / 8.0 - 0.5;
            vec4 s = quietSurface((pixel + offset) / uPresentSize);
            quiet += vec4(saturate3(s.rgb) * s.a, s.a);
        }
    quiet /= 64.0;
    fragColour = uQuiet >= 0.999 ? quiet : mix(colourImage, quiet, uQuiet);
}
#else
void main()
{
    fragColour = colorSurface();
}
#endif
)glsl";

} // namespace

QByteArray vertexSource()
{
    // QByteArray copies the text up to its terminating NUL, so each call returns its own buffer.
    return QByteArray(kVertex);
}

QByteArray colourFragmentSource()
{
    return QByteArray("#version 330 core\n") + kFragment;
}

QByteArray quietFragmentSource()
{
    // The define follows the version line and precedes the fragment text, so every #ifdef
    // AURALUME_QUIET in it picks the quiet branch. In main, uQuiet at or below 0.0001 outputs the
    // colour image alone, and at 0.999 or more the colour image is skipped. Between those, the
    // output is a mix. For example, uQuiet = 0.25 gives 75% colour image and 25% quiet surface.
    // The quiet surface averages 8 × 8 samples at offsets from −0.4375 to 0.4375.
    return QByteArray("#version 330 core\n#define AURALUME_QUIET 1\n") + kFragment;
}

} // namespace sonvela::AuralumeShaders
