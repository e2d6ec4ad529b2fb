/*
 * Turns an optional screen into the size facts used for subtitle recommendations. It copies the
 * visible size in points and the backing scale, and adds a diagonal in inches only when the
 * reported physical size gives a believable diagonal and pixel density.
 */
#include "app/model/SubtitleScreenMetrics.h"

#include <cmath>

namespace sonvela {
namespace {

constexpr double kMillimetresPerInch = 25.4;
constexpr double kSmallestDiagonal = 10;
constexpr double kLargestDiagonal = 45;
constexpr double kLowestDensity = 80;
constexpr double kHighestDensity = 350;

// Example: 344 × 194 mm gives about 394.9 mm, or 15.55 in; 2880 × 1800 pixels gives about 3396 px,
// or 218 pixels per inch, so 15.55 is kept.
std::optional<double> plausibleDiagonal(const SubtitleScreen& screen)
{
    if (!screen.physicalSizeMillimetres)
        return std::nullopt;
    const double diagonal
        = std::hypot(screen.physicalSizeMillimetres->width(), screen.physicalSizeMillimetres->height())
        / kMillimetresPerInch;
    const double pixels = std::hypot(double(screen.pixelSize.width()), double(screen.pixelSize.height()));
    // Below one inch the pixel count stands in for the density, which avoids dividing by zero;
    // such a diagonal then fails the 10-inch check anyway.
    const double density = diagonal < 1 ? pixels : pixels / diagonal;
    // The negated form also rejects a NaN diagonal or density.
    if (!(diagonal >= kSmallestDiagonal && diagonal <= kLargestDiagonal))
        return std::nullopt;
    if (!(density >= kLowestDensity && density <= kHighestDensity))
        return std::nullopt;
    return diagonal;
}

} // namespace

std::optional<SubtitleScreenMetrics> SubtitleScreenMetrics::of(const std::optional<SubtitleScreen>& screen)
{
    if (!screen)
        return std::nullopt;
    SubtitleScreenMetrics metrics;
    metrics.visibleWidth = screen->visibleFrame.width();
    metrics.visibleHeight = screen->visibleFrame.height();
    metrics.backingScale = screen->backingScale;
    metrics.diagonalInches = plausibleDiagonal(*screen);
    return metrics;
}

} // namespace sonvela
