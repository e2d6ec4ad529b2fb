#pragma once

#include <QRectF>
#include <QString>

#include <optional>

namespace sonvela {

class PreferenceStore;

// The subtitle panel's saved frame under "Sonvela.subtitlePanelFrame": a dictionary of the numbers "x",
// "y" (the top-left corner, global coordinates with y growing downwards), "width" and "height". The
// preference store keeps texts and numbers only, so the dictionary is written as its compact JSON text;
// a stored JSON object is read as well. The panel writes and reads it; the display recommendations read it
// to find the screen of the saved panel.
namespace SubtitlePanelFrameRecord {

inline const QString key = QStringLiteral("Sonvela.subtitlePanelFrame");

// The stored frame when the dictionary has all four keys, every value is a finite number and width and
// height are greater than 0; nothing otherwise (the stored value is left as it is).
std::optional<QRectF> read(const PreferenceStore& store);
void write(PreferenceStore& store, const QRectF& frame);
void remove(PreferenceStore& store);

} // namespace SubtitlePanelFrameRecord

} // namespace sonvela
