/*
 * Builds the wordmark image once: it loads a picture from the installed share folder or the source
 * tree, or draws the name as text into a 480 × 160 transparent image when neither file loads.
 * silhouette() then crops that picture to its visible pixels and recolours it, and image() caches
 * the result for every later caller.
 */
#include "ui/lighteffect/AuralumeWordmark.h"

#include <QCoreApplication>
#include <QFile>
#include <QFont>
#include <QPainter>

namespace sonvela::AuralumeWordmark {
namespace {

QImage loadPicture()
{
    const QString name = QStringLiteral("QuilloryWordmark.png");
    // The installed path is tried first, then the source tree. A file that exists but fails to
    // decode falls through to the next candidate, and then to the drawn text.
    const QStringList candidates {
        QCoreApplication::applicationDirPath() + QStringLiteral("/../share/sonvela/") + name,
        QStringLiteral(SONVELA_SOURCE_DIR "/resources/") + name,
    };
    for (const QString& path : candidates) {
        if (QFile::exists(path)) {
            QImage picture(path);
            if (!picture.isNull())
                return picture;
        }
    }
    // No picture: the product name set in a semibold face.
    QImage drawn(480, 160, QImage::Format_ARGB32_Premultiplied);
    // QImage memory starts uninitialised. The transparent fill leaves alpha only where glyphs
    // land, and silhouette() crops by alpha.
    drawn.fill(Qt::transparent);
    QPainter painter(&drawn);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font(QStringLiteral("Noto Sans"));
    font.setPixelSize(96);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(drawn.rect(), Qt::AlignCenter, QStringLiteral("Quillory"));
    return drawn;
}

} // namespace

QImage silhouette(const QImage& source)
{
    const QImage argb = source.convertToFormat(QImage::Format_ARGB32);
    // The bounds start inverted, so the first visible pixel sets all four. `right` stays -1 only
    // when every alpha is zero.
    int left = argb.width(), top = argb.height(), right = -1, bottom = -1;
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            if (qAlpha(line[x]) > 0) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0)
        return {};
    // For example, visible pixels spanning x 10..19 and y 5..8 give a 10 × 4 crop.
    const QImage cropped = argb.copy(left, top, right - left + 1, bottom - top + 1);
    QImage result(cropped.size(), QImage::Format_ARGB32_Premultiplied);
    result.fill(QColor::fromRgbF(244 / 255.0, 249 / 255.0, 251 / 255.0, 0.95));
    QPainter painter(&result);
    // DestinationIn keeps the filled colour and scales its alpha by the picture's alpha. Only the
    // picture's shape survives, never its colours.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    painter.drawImage(0, 0, cropped);
    return result;
}

const QImage& image()
{
    // A function-local static is initialised once, even under concurrent first calls, so the
    // lookup and crop run only on the first call.
    static const QImage wordmark = silhouette(loadPicture());
    return wordmark;
}

} // namespace sonvela::AuralumeWordmark
