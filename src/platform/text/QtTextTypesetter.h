#pragma once

#include "core/subtitles/SubtitleTypesetter.h"

#include <QFont>
#include <QImage>
#include <QString>
#include <QStringList>

namespace sonvela {

// The subtitle typesetter on Qt's text engine: QTextLayout with the pinned family list in semibold,
// breaking at word boundaries, between CJK characters, and inside a word that does not fit a line by
// itself; line-break characters end a line after them. The family list puts the Latin face first, so
// Latin runs keep its proportional punctuation, and the CJK face second for Han, kana, Hangul and the
// full-width marks the Latin face lacks, then the colour emoji face for the pictographs neither has (it is
// shorter than both, so it leaves a line's measures as they are). Font sizes and widths are points, taken as logical pixels (text
// is measured for a 96-dpi device, whatever the screen). Design metrics are used, so measurements do not
// depend on hinting settings.
//
// Needs a QGuiApplication; main thread only.
class QtTextTypesetter final : public SubtitleTypesetter {
public:
    static constexpr const char* latinFamily = "Noto Sans";
    static constexpr const char* cjkFamily = "Noto Sans CJK SC";
    static constexpr const char* emojiFamily = "Noto Color Emoji";

    // The vertical measures of a line set in the family list.
    struct LineMetrics {
        double ascent = 0;
        double descent = 0;
        double leading = 0;
    };

    // The Latin face, the CJK face, then the emoji face.
    static QStringList defaultFamilies();

    explicit QtTextTypesetter(QStringList families = defaultFamilies(), QFont::Weight weight = QFont::DemiBold);

    std::unique_ptr<Text> typeset(const QString& text, double fontSize) const override;

    // The font text is set in at `fontSize` points, for the 96-dpi measuring device.
    QFont font(double fontSize) const;
    // The ascent, descent and leading of the tallest face of the family list (the largest sum) at
    // `fontSize`, for the measuring device: the line every script of the list fits in.
    LineMetrics lineMetrics(double fontSize) const;
    // The 96-dpi device text is measured for.
    static const QImage& measuringDevice();

private:
    QStringList m_families;
    QFont::Weight m_weight;
};

} // namespace sonvela
