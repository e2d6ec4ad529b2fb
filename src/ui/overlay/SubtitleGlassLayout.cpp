/*
 * Splits subtitle lines into visual rows that fit a width, using the row typesetter's break
 * suggestions, and measures each row with the desktop's text width. Each row's id comes from its
 * line id and a segment counter, and a line's confirmed characters are shared out across its rows
 * in order. No more than maxRows rows come out over all lines together.
 */
#include "ui/overlay/SubtitleGlassLayout.h"

#include "core/base/TextMeasures.h"
#include "core/subtitles/SubtitleTypesetter.h"
#include "platform/desktop/DesktopDisplayEnvironment.h"
#include "ui/overlay/SubtitleFonts.h"

#include <algorithm>
#include <cmath>

namespace sonvela {

namespace SubtitleGlassLayout {

double typographicWidth(const QString& text, double fontSize)
{
    // The desktop's text measure: the pinned font at regular weight on one unbroken line.
    static const DesktopDisplayEnvironment desktop;
    return desktop.textWidth(text, fontSize);
}

std::vector<SubtitleGlassRow> rows(const QList<SubtitleLine>& lines, double maxWidth, double fontSize, int maxRows)
{
    std::vector<SubtitleGlassRow> result;
    if (lines.isEmpty() || maxRows <= 0)
        return result;
    // A width below 1 is raised to 1 for breaking, while row widths are still capped by maxWidth
    // itself.
    const double breakWidth = std::max(maxWidth, 1.0);
    for (const SubtitleLine& line : lines) {
        const QString& text = line.text;
        if (text.isEmpty())
            continue;
        const auto typeset = SubtitleFonts::rowTypesetter().typeset(text, fontSize);
        int start = 0;
        int segment = 0;
        int64_t consumed = 0;
        while (start < text.size() && int(result.size()) < maxRows) {
            const int suggested = typeset->suggestLineBreak(start, breakWidth);
            // With no break suggested the row takes at least one composed character, so the loop
            // always advances; a suggestion is capped to the text that remains.
            const int length = suggested < 1 ? std::max(typeset->composedCharacterLength(start), 1)
                                             : std::min<int>(suggested, int(text.size()) - start);
            const QString segmentText = text.mid(start, length);
            const QString rowText = TextMeasures::trimmedLineBreaks(segmentText);
            // A segment that trims to nothing makes no row but still counts its characters and its
            // segment number, so row ids can skip numbers.
            if (!rowText.isEmpty()) {
                const int64_t rowCharacters = TextMeasures::characterCount(rowText);
                SubtitleGlassRow row;
                row.id = line.id + QStringLiteral(":visual:") + QString::number(segment);
                row.text = rowText;
                // A row gets the confirmed characters left after earlier segments, clamped to its
                // length: with 7 confirmed and segments of 5 and 4 characters, the rows get 5 and
                // 2.
                row.confirmedCharacters = std::min(std::max<int64_t>(line.confirmedCharacters - consumed, 0), rowCharacters);
                row.isNewest = line.isNewest;
                row.opacity = line.opacity;
                // The width is rounded up to whole points and never exceeds maxWidth.
                row.width = std::min(std::ceil(typographicWidth(rowText, fontSize)), maxWidth);
                result.push_back(std::move(row));
            }
            consumed += TextMeasures::characterCount(segmentText);
            ++segment;
            start += length;
        }
        // Once the row limit is reached, later lines are left out.
        if (int(result.size()) >= maxRows)
            break;
    }
    return result;
}

} // namespace SubtitleGlassLayout

} // namespace sonvela
