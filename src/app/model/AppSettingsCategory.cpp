/*
 * Maps each settings page to its text raw value and back, and lists the pages in their display
 * order; parsing is handed to the shared raw-value lookup.
 */
#include "app/model/AppSettingsCategory.h"

namespace sonvela {

QString rawValue(AppSettingsCategory value)
{
    switch (value) {
    case AppSettingsCategory::general:
        return QStringLiteral("general");
    case AppSettingsCategory::subtitles:
        return QStringLiteral("subtitles");
    case AppSettingsCategory::account:
        return QStringLiteral("account");
    }
    // Reached only for a value outside the three declared cases, which yields an empty string.
    return {};
}

template <>
std::optional<AppSettingsCategory> fromRawValue<AppSettingsCategory>(const QString& text)
{
    return caseWithRawValue<AppSettingsCategory>(text);
}

template <>
const std::vector<AppSettingsCategory>& allCases<AppSettingsCategory>()
{
    static const std::vector<AppSettingsCategory> cases = { AppSettingsCategory::general, AppSettingsCategory::subtitles, AppSettingsCategory::account };
    return cases;
}

} // namespace sonvela
