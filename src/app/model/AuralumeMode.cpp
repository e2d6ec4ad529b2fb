/*
 * Gives each light-effect mode its case name as raw value, parses text back to a mode, and lists
 * all seven modes in declaration order. Parsing is handed to caseWithRawValue, which returns a
 * mode or nothing.
 */
#include "app/model/AuralumeMode.h"

namespace sonvela {

QString rawValue(AuralumeMode value)
{
    switch (value) {
    case AuralumeMode::idle:
        return QStringLiteral("idle");
    case AuralumeMode::connecting:
        return QStringLiteral("connecting");
    case AuralumeMode::mute:
        return QStringLiteral("mute");
    case AuralumeMode::waiting:
        return QStringLiteral("waiting");
    case AuralumeMode::recovering:
        return QStringLiteral("recovering");
    case AuralumeMode::stalled:
        return QStringLiteral("stalled");
    case AuralumeMode::error:
        return QStringLiteral("error");
    }
    // Only a value cast from outside the seven cases lands here, and it yields an empty string.
    return {};
}

template <>
std::optional<AuralumeMode> fromRawValue<AuralumeMode>(const QString& text)
{
    return caseWithRawValue<AuralumeMode>(text);
}

template <>
const std::vector<AuralumeMode>& allCases<AuralumeMode>()
{
    // Follows the enum's declaration order, the same order as the switch above.
    static const std::vector<AuralumeMode> cases = { AuralumeMode::idle, AuralumeMode::connecting, AuralumeMode::mute, AuralumeMode::waiting, AuralumeMode::recovering, AuralumeMode::stalled, AuralumeMode::error };
    return cases;
}

} // namespace sonvela
