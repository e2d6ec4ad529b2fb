/*
 * Converts the light-effect size to and from its stored integer percentage and builds the picker
 * label. Parsing scans the fixed size list for an exact match.
 */
#include "app/model/AuralumeSize.h"

namespace sonvela {

int percent(AuralumeSize size)
{
    switch (size) {
    case AuralumeSize::percent100:
        return 100;
    case AuralumeSize::percent125:
        return 125;
    case AuralumeSize::percent150:
        return 150;
    }
    // A value outside the three cases counts as 100.
    return 100;
}

QString label(AuralumeSize size)
{
    return QString::number(percent(size)) + QLatin1Char('%');
}

// Any other number, such as 110 or 0, yields nothing.
std::optional<AuralumeSize> auralumeSizeFromPercent(qint64 value)
{
    for (AuralumeSize size : allAuralumeSizes()) {
        if (percent(size) == value)
            return size;
    }
    return std::nullopt;
}

const std::vector<AuralumeSize>& allAuralumeSizes()
{
    static const std::vector<AuralumeSize> sizes = { AuralumeSize::percent100, AuralumeSize::percent125,
        AuralumeSize::percent150 };
    return sizes;
}

} // namespace sonvela
