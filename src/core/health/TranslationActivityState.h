#pragma once

#include "core/base/RawValueEnum.h"

#include <QString>

#include <optional>
#include <vector>

namespace sonvela {

// What translation is doing right now, as the status indicator shows it. The raw value is the case name.
enum class TranslationActivityState {
    idle,
    connecting,
    waiting,
    receiving,
    paused,
    stalled,
    restricted,
    failed,
};

QString rawValue(TranslationActivityState state);
// The user-facing status text.
QString label(TranslationActivityState state);
// Whether the indicator keeps moving in this state.
bool animates(TranslationActivityState state);

template <>
std::optional<TranslationActivityState> fromRawValue<TranslationActivityState>(const QString& rawValue);
template <>
const std::vector<TranslationActivityState>& allCases<TranslationActivityState>();

} // namespace sonvela
