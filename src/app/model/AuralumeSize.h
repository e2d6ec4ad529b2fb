#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>
#include <vector>

namespace sonvela {

// The size of the light effect; stored as the integer percentage.
enum class AuralumeSize {
    percent100,
    percent125,
    percent150,
};

// 100, 125 or 150.
int percent(AuralumeSize size);
// The picker label: "100%", "125%" or "150%".
QString label(AuralumeSize size);
// The size stored as exactly this percentage, or nothing.
std::optional<AuralumeSize> auralumeSizeFromPercent(qint64 percent);
const std::vector<AuralumeSize>& allAuralumeSizes();

} // namespace sonvela
