#pragma once

#include "core/subtitles/SubtitleTypesetter.h"

#include <QFont>
#include <QImage>
#include <QString>

namespace sonvela {

// The subtitle typesetter on Qt's text engine: QTextLayout with the pinned Noto Sans CJK SC font in
// semibold, breaking at word boundaries, between CJK characters, and inside a word that does not fit a
// line by itself; line-break characters end a line after them. Font sizes and widths are points, taken
// as logical pixels (text is measured for a 96-dpi device, whatever the screen). Design metrics are used,
// so measurements do not depend on hinting settings.
//
// Needs a QGuiApplication; main thread only.
class QtTextTypesetter final : public SubtitleTypesetter {
public:
    static constexpr const char* defaultFamily = "Noto Sans CJK SC";

    explicit QtTextTypesetter(QString family = QString::fromLatin1(defaultFamily), QFont::Weight weight = QFont::DemiBold);

    std::unique_ptr<Text> typeset(const QString& text, double fontSize) const override;

    // The font text is set in at `fontSize` points, for the 96-dpi measuring device.
    QFont font(double fontSize) const;
    // The 96-dpi device text is measured for.
    static const QImage& measuringDevice();

private:
    QString m_family;
    QFont::Weight m_weight;
};

} // namespace sonvela
