/*
 * Builds the grapheme measures on characterBoundaries, which lists cluster offsets from
 * QTextBoundaryFinder; counts, prefixes, suffixes and splits are then index arithmetic on that
 * list, while composedCharacterLength queries the finder around one offset. The line-break helpers
 * test single UTF-16 units and need no finder.
 */
#include "core/base/TextMeasures.h"

#include <QTextBoundaryFinder>

namespace sonvela::TextMeasures {

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x000A && u <= 0x000D) || u == 0x0085 || u == 0x2028 || u == 0x2029;
}

QString trimmed(const QString& text)
{
    // QChar::isSpace covers the Unicode separators and U+0009…U+000D and U+0085: the white space and
    // line breaks.
    return text.trimmed();
}

QString trimmedLineBreaks(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Example: "\n a \r\n" gives " a ", because only line-break units are stripped.
    while (begin < end && isLineBreak(text[begin]))
        ++begin;
    while (end > begin && isLineBreak(text[end - 1]))
        --end;
    return text.mid(begin, end - begin).toString();
}

std::vector<int> characterBoundaries(const QString& text)
{
    // The leading 0 makes boundaries.size() − 1 the character count for every text; an empty text
    // returns {0} without a finder.
    std::vector<int> boundaries { 0 };
    if (text.isEmpty())
        return boundaries;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype position = 0;
    while ((position = finder.toNextBoundary()) != -1)
        boundaries.push_back(static_cast<int>(position));
    // The end is appended only if the finder did not report it, so the list always ends at
    // text.size().
    if (boundaries.back() != text.size())
        boundaries.push_back(static_cast<int>(text.size()));
    return boundaries;
}

int characterCount(const QString& text)
{
    return static_cast<int>(characterBoundaries(text).size()) - 1;
}

QString firstCharacters(const QString& text, int count)
{
    if (count <= 0)
        return {};
    const std::vector<int> boundaries = characterBoundaries(text);
    if (static_cast<size_t>(count) >= boundaries.size() - 1)
        return text;
    return text.left(boundaries[static_cast<size_t>(count)]);
}

QString lastCharacters(const QString& text, int count)
{
    if (count <= 0)
        return {};
    const std::vector<int> boundaries = characterBoundaries(text);
    const size_t total = boundaries.size() - 1;
    if (static_cast<size_t>(count) >= total)
        return text;
    // With {0, 2, 3} and count 1, total is 2 and mid(boundaries[1]) gives "x".
    return text.mid(boundaries[total - static_cast<size_t>(count)]);
}

int composedCharacterLength(const QString& text, int offset)
{
    if (offset < 0 || offset >= text.size())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(offset + 1);
    // The boundary at or after offset + 1 ends the character that contains offset.
    qsizetype end = finder.isAtBoundary() ? offset + 1 : finder.toNextBoundary();
    if (end == -1)
        end = text.size();
    return static_cast<int>(end) - offset;
}

std::vector<QString> characters(const QString& text)
{
    const std::vector<int> boundaries = characterBoundaries(text);
    std::vector<QString> result;
    result.reserve(boundaries.size() - 1);
    for (size_t i = 0; i + 1 < boundaries.size(); ++i)
        result.push_back(text.mid(boundaries[i], boundaries[i + 1] - boundaries[i]));
    return result;
}

} // namespace sonvela::TextMeasures
