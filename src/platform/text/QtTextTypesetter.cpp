/*
 * Sets subtitle text with QTextLayout. typeset pairs a text with a font built by font() in a
 * QtTypesetText, whose suggestLineBreak lays out one line after another from a given offset.
 * Line-break characters are rewritten first, unit for unit, so Qt forces a break after each one.
 * All measuring goes through one shared 1×1 image set to 96 dpi, so results do not depend on the
 * screen. lineMetrics measures each family alone and keeps the tallest.
 */
#include "platform/text/QtTextTypesetter.h"

#include "core/base/TextMeasures.h"

#include <QFontMetricsF>
#include <QImage>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace sonvela {

namespace {

// Font sizes are clamped to this range before they reach QFont.
constexpr double kMinimumFontSize = 1.0;
constexpr double kMaximumFontSize = 1000.0;
// Larger widths, +infinity included, are capped here so a line width stays finite.
constexpr double kMaximumLineWidth = 1.0e6;
// 96 dpi: one point of ours is one pixel of the measuring device.
constexpr int kDotsPerMeter96Dpi = 3780;
constexpr char16_t kLineSeparator = 0x2028;
constexpr char16_t kWordJoiner = 0x2060;

// The text as the layout sees it, unit for unit: every line-break character becomes U+2028 (a forced
// break after it); the CR of a CRLF pair becomes a zero-width word joiner so the pair breaks once.
QString layoutText(const QString& text)
{
    QString result = text;
    for (qsizetype i = 0; i < result.size(); ++i) {
        const QChar c = result[i];
        if (!TextMeasures::isLineBreak(c))
            continue;
        // Only a CR directly followed by LF becomes the joiner. For example, "a\r\nb" becomes a,
        // U+2060, U+2028, b: the same length, so offsets into the layout text match offsets into
        // the original.
        if (c == u'\r' && i + 1 < result.size() && result[i + 1] == u'\n')
            result[i] = QChar(kWordJoiner);
        else
            result[i] = QChar(kLineSeparator);
    }
    return result;
}

// Keeps one layout open across queries, so consecutive lines continue where the last one ended
// instead of being laid out again.
class QtTypesetText final : public SubtitleTypesetter::Text {
public:
    QtTypesetText(const QString& text, QFont font)
        : m_text(text)
        , m_layoutText(layoutText(text))
        , m_font(std::move(font))
    {
    }

    ~QtTypesetText() override
    {
        if (m_layout)
            m_layout->endLayout();
    }

    int suggestLineBreak(int start, double width) override
    {
        // Out-of-range offsets suggest a break of length 0.
        if (start < 0 || start >= m_text.size())
            return 0;
        // Lines are laid out one after the other; a query that does not continue the last line starts a
        // fresh layout at its offset.
        if (!m_layout || start != m_chainEnd)
            startLayout(start);
        QTextLine line = m_layout->createLine();
        // The line is invalid once the layout's text is used up.
        if (!line.isValid())
            return 0;
        // NaN, -infinity and negative widths become 0; +infinity becomes kMaximumLineWidth; width
        // 250 stays 250.
        const double lineWidth = std::isfinite(width) ? std::clamp(width, 0.0, kMaximumLineWidth)
                                                      : (width > 0 ? kMaximumLineWidth : 0.0);
        line.setLineWidth(lineWidth);
        const int length = line.textLength();
        // If the line at 0 holds 12 units, a query at 12 continues this layout, while a query at 5
        // starts a new one.
        m_chainEnd = start + length;
        return length;
    }

    int composedCharacterLength(int offset) const override
    {
        return TextMeasures::composedCharacterLength(m_text, offset);
    }

private:
    void startLayout(int start)
    {
        if (m_layout)
            m_layout->endLayout();
        // The layout holds only the text from start, so its lines count from there.
        m_layout = std::make_unique<QTextLayout>(m_layoutText.mid(start), m_font, &QtTextTypesetter::measuringDevice());
        QTextOption option;
        // Breaks at word boundaries, and anywhere inside a word longer than the line.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        option.setUseDesignMetrics(true);
        m_layout->setTextOption(option);
        m_layout->beginLayout();
        m_chainEnd = start;
    }

    QString m_text;
    QString m_layoutText;
    QFont m_font;
    std::unique_ptr<QTextLayout> m_layout;
    int m_chainEnd = 0;
};

} // namespace

const QImage& QtTextTypesetter::measuringDevice()
{
    // Built once, on the first call, and shared by every layout and metrics query.
    static const QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        image.setDotsPerMeterX(kDotsPerMeter96Dpi);
        image.setDotsPerMeterY(kDotsPerMeter96Dpi);
        return image;
    }();
    return device;
}

QStringList QtTextTypesetter::defaultFamilies()
{
    return {QString::fromLatin1(latinFamily), QString::fromLatin1(cjkFamily), QString::fromLatin1(emojiFamily)};
}

QtTextTypesetter::QtTextTypesetter(QStringList families, QFont::Weight weight)
    : m_families(std::move(families))
    , m_weight(weight)
{
}

std::unique_ptr<SubtitleTypesetter::Text> QtTextTypesetter::typeset(const QString& text, double fontSize) const
{
    return std::make_unique<QtTypesetText>(text, font(fontSize));
}

QFont QtTextTypesetter::font(double fontSize) const
{
    // 40 stays 40, 0.2 becomes 1, 5000 becomes 1000, and NaN or infinity becomes 1.
    const double size = std::isfinite(fontSize) ? std::clamp(fontSize, kMinimumFontSize, kMaximumFontSize)
                                                : kMinimumFontSize;
    QFont font;
    font.setFamilies(m_families);
    font.setWeight(m_weight);
    // Points of the 96-dpi device: 0.75 pt is one pixel.
    font.setPointSizeF(size * 0.75);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(true);
    return font;
}

QtTextTypesetter::LineMetrics QtTextTypesetter::lineMetrics(double fontSize) const
{
    const QFont base = font(fontSize);
    LineMetrics result;
    // Each family is measured alone, and the winning face's three values are kept together rather
    // than the largest of each.
    for (const QString& family : m_families) {
        QFont face = base;
        face.setFamilies({family});
        const QFontMetricsF metrics(face, &measuringDevice());
        // Only a strictly larger sum wins, so a tie keeps the earlier family; an empty list leaves
        // all zeros.
        if (metrics.ascent() + metrics.descent() + metrics.leading() > result.ascent + result.descent + result.leading)
            result = {metrics.ascent(), metrics.descent(), metrics.leading()};
    }
    return result;
}

} // namespace sonvela
