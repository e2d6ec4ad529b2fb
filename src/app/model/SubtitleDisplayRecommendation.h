#pragma once

#include "app/model/AuralumeSize.h"

namespace sonvela {

// What suits one screen: the light-effect size, the subtitle font size and the panel width.
struct SubtitleDisplayRecommendation {
    AuralumeSize lightSize = AuralumeSize::percent100;
    double fontSize = 20; // points
    double panelWidth = 900; // points

    friend bool operator==(const SubtitleDisplayRecommendation&, const SubtitleDisplayRecommendation&) = default;
};

} // namespace sonvela
