/*
 * Converts AppAppearance to the raw strings that are stored and back, and lists the three cases in
 * declaration order for the generic lookup.
 */
#include "app/model/AppAppearance.h"

namespace sonvela {

QString rawValue(AppAppearance value)
{
    switch (value) {
    case AppAppearance::automatic:
        return QStringLiteral("automatic");
    case AppAppearance::light:
        return QStringLiteral("light");
    case AppAppearance::dark:
        return QStringLiteral("dark");
    }
    // Reached only for a value outside the three enumerators; gives an empty string.
    return {};
}

template <>
std::optional<AppAppearance> fromRawValue<AppAppearance>(const QString& text)
{
    return caseWithRawValue<AppAppearance>(text);
}

template <>
const std::vector<AppAppearance>& allCases<AppAppearance>()
{
    static const std::vector<AppAppearance> cases = { AppAppearance::automatic, AppAppearance::light, AppAppearance::dark };
    return cases;
}

} // namespace sonvela
