#pragma once

#include "core/subtitles/SubtitleScreen.h"
#include "ui/overlay/SubtitleResizeCorner.h"

#include <QRectF>

#include <optional>
#include <vector>

namespace sonvela {

// The subtitle panel's geometry rules, pure: global coordinates in points with y growing downwards (the
// window system's), so a frame's bottom edge is at its maximum y.
namespace SubtitlePanelGeometry {

constexpr double defaultWidth = 900;
constexpr double sideMargin = 60; // the default width leaves at least this much of the visible width
constexpr double bottomDistance = 36; // the default frame's distance from the visible frame's bottom
constexpr double clampInset = 10;
constexpr double minimumWidth = 320;
constexpr double minimumHeightFloor = 125;
// The visible frame used when there is no screen at all.
inline const QRectF fallbackVisibleFrame {0, 0, 1200, 800};

// The largest of 125, f × r × 1.45 + 52 and max(r − 1, 0) × 7 + L × r + 74, L being the line height.
double minimumHeight(int rows, double fontSize);

// The screen containing the rectangle's centre (first in list order), else the one overlapping it most
// (the earlier wins ties), else `mainScreen` when the list is empty.
std::optional<SubtitleScreen> screenFor(const QRectF& rect, const std::vector<SubtitleScreen>& screens,
    const std::optional<SubtitleScreen>& mainScreen);

// The rectangle pushed inside the visible frame inset by 10 pt, keeping its size when it fits and never
// smaller than min(inset width, 320) × minimumHeight (unless the inset frame itself is smaller).
QRectF clamp(const QRectF& rect, const QRectF& visibleFrame, double minimumHeight);

// Centred, 36 pt above the bottom of the visible frame, width min(preferred, visible width − 60).
QRectF defaultFrame(const QRectF& visibleFrame, double preferredWidth, double height);

// The frame a corner drag proposes, with the opposite corner fixed, grown to the minimum width and height
// (the edge opposite the dragged one stays), clamped into the screen for the proposal; nothing when there
// is no such screen. `dx` and `dy` are the mouse offset since the gesture began.
std::optional<QRectF> resized(SubtitleResizeCorner corner, const QRectF& start, double dx, double dy,
    double minimumHeight, const std::vector<SubtitleScreen>& screens, const std::optional<SubtitleScreen>& mainScreen);

} // namespace SubtitlePanelGeometry

} // namespace sonvela
