#pragma once

// The main window of the window benchmarks, shown, over a model of a private harness, with reduced motion
// so that no animation runs between two measured repaints. On the display in DISPLAY, or offscreen
// without one.

#include "app/model/AppModel.h"
#include "platform/desktop/ReducedMotionSetting.h"
#include "support/core/BenchmarkApplication.h"
#include "support/model/ModelHarness.h"
#include "ui/mainwindow/MainWindow.h"

#include <QApplication>

#include <functional>
#include <memory>

namespace sonvela::test {

struct BenchmarkMainWindow {
    // `prepare` sets the model up before the window is made.
    explicit BenchmarkMainWindow(const std::function<void(AppModel&)>& prepare = {})
        : applicationMade(makeApplication())
        , model(makePreparedModel(harness, prepare))
        , window(model.get(), windowOptions())
    {
        window.show();
        QApplication::processEvents();
    }

    // Before anything else: the application, on the offscreen platform when there is no display.
    bool applicationMade;
    ModelHarness harness;
    std::unique_ptr<AppModel> model;
    MainWindow window;

private:
    static bool makeApplication()
    {
        if (QApplication::instance() == nullptr && qEnvironmentVariableIsEmpty("DISPLAY"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        ensureApplication<QApplication>();
        return true;
    }

    static std::unique_ptr<AppModel> makePreparedModel(ModelHarness& harness, const std::function<void(AppModel&)>& prepare)
    {
        std::unique_ptr<AppModel> model = harness.makeModel();
        if (prepare)
            prepare(*model);
        return model;
    }

    static MainWindow::Options windowOptions()
    {
        MainWindow::Options options;
        options.reducedMotion = ReducedMotionSetting::fixed(true);
        return options;
    }
};

} // namespace sonvela::test
