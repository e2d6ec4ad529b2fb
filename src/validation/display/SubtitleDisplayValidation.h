#pragma once

#include "core/session/SubtitleLine.h"
#include "validation/harness/ValidationMode.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace sonvela {

class ValidationOutputDirectory;

// "--validate-subtitle-display <directory>": renders the real subtitle view offline, one PNG per
// scenario (rows filling and scrolling, an in-place revision, a new paragraph, the full background, the
// anchors, the edit anchor and a narrow panel at three row counts and two font sizes), records the four
// row scenarios in "render-report.json" and prints one line. Nothing is judged: the pictures and the
// report are the output. The run blocks the event loop's own turns; each render spins it for 0.2 s.
class SubtitleDisplayValidation {
public:
    static inline const QString option = QStringLiteral("--validate-subtitle-display");
    static inline const QString failurePrefix = QStringLiteral("字幕显示验证失败：");
    static inline const QString errorDomain = QStringLiteral("SubtitleDisplayValidation");

    // The row of the command-line dispatch. It runs as a task row only because the view needs the
    // widget application, which the dispatch creates for task rows; the body itself never suspends.
    static ValidationMode mode();

    // The whole run into `directory` (created with its parents).
    static void run(const QString& directory);

    // One offline render of the view in a 240 pt high window of `width` points, written as name + ".png".
    // Fails with a ValidationFailure of errorDomain, code 1 (no picture) or 2 (no PNG data), or with the
    // directory's write error.
    static void render(const QList<SubtitleLine>& lines, const QString& name, const ValidationOutputDirectory& directory,
        bool fitsRows, double width, int rows, double fontSize, bool adjusting);
};

} // namespace sonvela
