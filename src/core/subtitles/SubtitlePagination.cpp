#include "core/subtitles/SubtitlePagination.h"

#include <algorithm>

namespace sonvela::SubtitlePagination {

namespace {

constexpr double kWidthInset = 12.0;
constexpr double kMinimumLineWidth = 180.0;

// End of the line that starts at `start`: the typesetter's suggestion cut to what is left, or the
// character at `start` when nothing fits.
int lineEnd(SubtitleTypesetter::Text& typeset, int start, int length, double width)
{
    const int left = length - start;
    int count = typeset.suggestLineBreak(start, width);
    if (count < 1)
        count = std::max(typeset.composedCharacterLength(start), 1);
    return start + std::min(count, left);
}

} // namespace

std::vector<QString> pages(const SubtitleTypesetter& typesetter, const QString& text, double maxWidth,
    double fontSize, int maxRows)
{
    std::vector<QString> result;
    if (text.isEmpty())
        return result;

    // Written so that a NaN width also ends at the minimum.
    const double lineWidth = maxWidth - kWidthInset > kMinimumLineWidth ? maxWidth - kWidthInset : kMinimumLineWidth;
    const int rowsPerPage = std::max(maxRows, 1);
    const int length = static_cast<int>(text.size());
    const std::unique_ptr<SubtitleTypesetter::Text> typeset = typesetter.typeset(text, fontSize);

    int start = 0;
    while (start < length) {
        int end = lineEnd(*typeset, start, length, lineWidth);
        for (int row = 1; row < rowsPerPage && end < length; ++row)
            end = lineEnd(*typeset, end, length, lineWidth);
        result.push_back(text.mid(start, end - start));
        start = end;
    }
    return result;
}

} // namespace sonvela::SubtitlePagination
