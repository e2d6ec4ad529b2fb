#pragma once

#include "app/model/AuralumeSize.h"

namespace sonvela {

// The display preferences a normal start begins with.
struct SubtitleDisplayStartup {
    bool isNewUser = false;
    double fontSize = 20; // 14…30
    int maxRows = 3; // 2…4
    double backgroundTransparency = 28; // 0…100
    AuralumeSize lightSize = AuralumeSize::percent100;

    friend bool operator==(const SubtitleDisplayStartup&, const SubtitleDisplayStartup&) = default;
};

} // namespace sonvela
