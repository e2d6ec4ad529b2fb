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

// The user-facing status text.
QString label(TranslationActivityState state);
// Whether the indicator keeps moving in this state.
bool animates(TranslationActivityState state);

template <>
const RawValueTable<TranslationActivityState>& rawValueTable<TranslationActivityState>();

} // namespace sonvela
