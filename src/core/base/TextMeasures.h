#pragma once

#include <QString>
#include <QStringView>

#include <vector>

namespace sonvela {

// Text measures shared by the subtitle timelines and the health monitor. Offsets and lengths are
// UTF-16 code units unless a function says it counts user-perceived characters (extended grapheme
// clusters).
namespace TextMeasures {

// True for the line-break characters: U+000A to U+000D, U+0085, U+2028 and U+2029.
bool isLineBreak(QChar c);

// The text without white space and line breaks at both ends.
QString trimmed(const QString& text);

// The text without line-break characters at both ends; spaces stay.
QString trimmedLineBreaks(QStringView text);

// Offsets of the user-perceived character boundaries, 0 and the text's length included
// (a single 0 for an empty text).
std::vector<int> characterBoundaries(const QString& text);

// Number of user-perceived characters.
int characterCount(const QString& text);

// The first `count` user-perceived characters (the whole text when it has fewer; empty for count <= 0).
QString firstCharacters(const QString& text, int count);

// The last `count` user-perceived characters (the whole text when it has fewer; empty for count <= 0).
QString lastCharacters(const QString& text, int count);

// Length in UTF-16 units of the user-perceived character that contains `offset`, counted from
// `offset`; 0 when `offset` lies outside the text.
int composedCharacterLength(const QString& text, int offset);

// The user-perceived characters of the text, in order.
std::vector<QString> characters(const QString& text);

} // namespace TextMeasures

} // namespace sonvela
