#pragma once

#include "app/model/SubtitlePanelControl.h"

#include <QString>
#include <QStringList>

namespace sonvela::test {

// A subtitle panel that writes down every call the model makes, in order, as one line each
// ("updateHeight 3 22", "setAdjustmentMode true", …). Its screen and window state are set by the test.
class RecordingSubtitlePanel final : public SubtitlePanelControl {
public:
    QStringList calls;
    std::optional<SubtitleScreen> onScreen;
    double width = 900;
    bool visible = false;

    double frameWidth() const override { return width; }
    bool isVisible() const override { return visible; }
    std::optional<SubtitleScreen> screen() const override { return onScreen; }

    void orderFront() override
    {
        visible = true;
        calls << QStringLiteral("orderFront");
    }
    void refreshStatusInteraction() override { calls << QStringLiteral("refreshStatusInteraction"); }
    void resetPosition(int rows, double fontSize) override
    {
        calls << QStringLiteral("resetPosition %1 %2").arg(rows).arg(fontSize);
    }
    void setAdjustmentMode(bool adjusting) override
    {
        calls << QStringLiteral("setAdjustmentMode %1").arg(adjusting ? "true" : "false");
    }
    void setRecommendedWidth(double value) override
    {
        width = value;
        calls << QStringLiteral("setRecommendedWidth %1").arg(value);
    }
    void updateHeight(int rows, double fontSize) override
    {
        calls << QStringLiteral("updateHeight %1 %2").arg(rows).arg(fontSize);
    }
    void finishGesture() override { calls << QStringLiteral("finishGesture"); }
};

} // namespace sonvela::test
