#pragma once

#include "core/async/CancellationToken.h"
#include "core/health/TranslationActivityState.h"

#include <QCoroTask>
#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace sonvela {

class AppModel;
class ValidationOutputDirectory;

// Sixteen pictures of the real subtitle view of a live model while its activity state and lines change:
// the view sits on a diagonal gradient in a frameless 520 × 240 pt window of its own, animations run as
// in normal use, and each picture is the view's own rendering taken after a fixed wait. The caller's
// update callback decides how a state, a list of line texts and a receipt reach the model; the sequence
// itself sets only the font size (15), the row count (3) and, for plain state changes, the activity
// state and the light-effect mode.
//
// Main thread only. The window exists from the start of run() until it returns, whatever the outcome.
class SubtitleLiveCaptureSequence {
public:
    // Moves the model to `state`; with `lines` (an empty list counts) replaces its subtitle lines by
    // those texts; with `receipt` stamps a subtitle receipt now.
    using Update = std::function<void(TranslationActivityState state, const std::optional<QStringList>& lines, bool receipt)>;

    // The window's content rectangle in points.
    static constexpr QRect windowRect { 150, 150, 520, 240 };

    // The long three-line caption of capture 2 and the short one of capture 11.
    static const QStringList& liveA();
    static const QStringList& liveB();
    // The sixteen file names without ".png", in capture order ("live-00-empty-idle" … "live-15-stopped").
    static const QStringList& captureNames();

    // Runs the sequence and writes the sixteen PNGs into `directory`. Fails with CredentialError
    // "文字未立即提交" when the update of capture 2 leaves other than 3 lines (that picture is not written),
    // with CredentialError "实际字幕视图无法原生渲染" when the view gives no picture, with the directory's
    // write error, or with ValidationFailure::cancellation() when `token` is cancelled during a wait.
    static QCoro::Task<void> run(AppModel& model, const ValidationOutputDirectory& directory, Update update,
        CancellationToken token = {});
};

} // namespace sonvela
