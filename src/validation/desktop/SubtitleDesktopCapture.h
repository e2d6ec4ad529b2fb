#pragma once

#include "validation/capture/NativeValidationCapture.h"
#include "validation/harness/ValidationFailure.h"

#include <QCoroTask>
#include <QImage>
#include <QRectF>
#include <QString>

#include <cstdint>

namespace sonvela {

// The subtitle desktop validation's own capture tools: a composite screenshot of the application's windows,
// the count of changed pixels in the band just outside the panel's border, and a six-second recording of the
// composite. Crops are rectangles in global screen points with the origin at the bottom-left (the space of
// NativeValidationCapture). Main thread only.
namespace SubtitleDesktopCapture {

inline const QString errorDomain = QStringLiteral("SubtitleDesktopValidation");
inline const QString videoFileName = QStringLiteral("desktop-halo-six-seconds.mp4");
// The movie's average bit rate, bit/s.
inline constexpr int64_t averageBitRate = 3'000'000;

// The error of the subtitle desktop validation: domain "SubtitleDesktopValidation", code 1.
ValidationFailure failure(const QString& message);

// The application's visible windows composed in stacking order over transparency, cropped. Fails with
// "屏幕内容不可用" when the screen cannot be reached and "合成窗口不可用" when no window of the
// application is visible or when one that meets the crop gives no picture; a visible window outside the
// crop is enough (the picture is then clear).
QImage composite(const QRectF& crop, const NativeValidationCapture::Screen& screen);

// The pixels that differ between `before` and `after` (summed red, green and blue change above 0.018) in
// the band 3 to 20 pt outside an edge `inset` points inside the crop's border, along the straight parts of
// the four sides (24 pixels beyond each corner of the edge left out). The crop is taken as 720 pt wide.
int outsideDifference(const QImage& before, const QImage& after, double inset);

// Records "desktop-halo-six-seconds.mp4" (H.264, 3 Mbit/s on average) at `path` from composites of the crop: each frame
// is stamped with the time after its screenshot, 0.067 s apart, until a frame is stamped at 6 s or later.
// The movie replaces an earlier one only once complete; an encoder failure reads "视频写入失败" (a frame)
// or "视频完成失败" (the end).
QCoro::Task<void> record(QRectF crop, NativeValidationCapture::Screen screen, QString path);

} // namespace SubtitleDesktopCapture

} // namespace sonvela
