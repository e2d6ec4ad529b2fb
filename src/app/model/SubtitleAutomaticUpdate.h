#pragma once

#include "app/model/AuralumeSize.h"

#include <optional>

namespace sonvela {

// The recommendations to apply after a screen change; each present only while its automatic flag is on.
struct SubtitleAutomaticUpdate {
    std::optional<double> fontSize;
    std::optional<double> panelWidth;
    std::optional<AuralumeSize> lightSize;

    friend bool operator==(const SubtitleAutomaticUpdate&, const SubtitleAutomaticUpdate&) = default;
};

} // namespace sonvela
