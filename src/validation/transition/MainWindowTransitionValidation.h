#pragma once

#include "validation/harness/ValidationMode.h"

#include <QCoroTask>
#include <QRectF>
#include <QString>
#include <functional>

class QWidget;

namespace sonvela {

class AppModel;
class ValidationOutputDirectory;

// The main window's page transitions: the window's top edge and its header must stay where they are on
// screen while the settings page opens, changes category and closes, and the window must come back to its
// 300 pt home height. The trace drives the model's page state through a fixed script, samples the window
// and the header every 8 ms, judges the two drifts and the end height, writes "transition-trace.json", two
// screenshots and a six-second recording, and prints its summary line.
class MainWindowTransitionValidation {
public:
    static inline const QString option = QStringLiteral("--validate-main-transition");
    static inline const QString sceneOption = QStringLiteral("--validate-main-scene");
    static inline const QString failurePrefix = QStringLiteral("主窗口切换验收失败：");
    static inline const QString sceneFailurePrefix = QStringLiteral("真实Scene切换验收失败：");
    static inline const QString reportFileName = QStringLiteral("transition-trace.json");
    static inline const QString instabilityMessage = QStringLiteral("顶边/页头或300pt返回端点不稳定");

    // The header frame a content view reported last, in the coordinates of the window's content (origin
    // top-left); a zero rectangle until the first report.
    using HeaderSource = std::function<QRectF()>;

    // "--validate-main-transition": the trace on a window of its own hosting the real content view.
    static ValidationMode mode();
    // "--validate-main-scene": the trace on the application's real main window, shown by the normal scenes
    // around an offline display-validation model.
    static ValidationMode sceneMode();

    // The trace. `window` shows the content view for `model` and resizes itself for the page shown; it
    // stays open. The directory exists already.
    static QCoro::Task<void> trace(AppModel& model, QWidget& window, const ValidationOutputDirectory& directory,
        HeaderSource getHeader);

    // The first mode's run: its own window, the trace, the window closed on every exit.
    static QCoro::Task<void> run(QString directory);
    // The scene mode's run on the application's main window; the window stays open.
    static QCoro::Task<void> runScene(AppModel& model, QWidget& window, QString directory);
    // The scene mode: builds the scenes, finds the main window 0.25 s after it is shown, runs runScene().
    static QCoro::Task<void> runSceneMode(QString directory);

    // The header frame the application's main window reported last while the scene mode runs.
    static QRectF sceneHeader;

    // A double in its shortest text that reads back the same, always with a fraction or an exponent
    // ("0.0", "0.25", "1e-05").
    static QString shortestText(double value);
};

} // namespace sonvela
