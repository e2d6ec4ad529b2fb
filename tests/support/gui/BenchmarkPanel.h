#pragma once

// The subtitle panel of the window benchmarks: a panel on the desktop's display environment over a model
// of a private harness, made once the model is set up.

#include "app/model/AppModel.h"
#include "platform/desktop/DesktopDisplayEnvironment.h"
#include "support/core/BenchmarkApplication.h"
#include "support/model/ModelHarness.h"
#include "ui/overlay/SubtitlePanel.h"

#include <QApplication>

#include <functional>
#include <memory>

namespace sonvela::test {

struct BenchmarkPanel {
    // `prepare` sets the model up before the panel is made.
    explicit BenchmarkPanel(const std::function<void(AppModel&)>& prepare = {})
    {
        ensureApplication<QApplication>();
        model = harness.makeModel();
        if (prepare)
            prepare(*model);
        SubtitlePanel::Options options;
        options.environment = std::make_shared<DesktopDisplayEnvironment>();
        panel = std::make_unique<SubtitlePanel>(*model, std::move(options));
    }

    ModelHarness harness;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<SubtitlePanel> panel;
};

} // namespace sonvela::test
