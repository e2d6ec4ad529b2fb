#pragma once

#include "core/base/RawValueEnum.h"

#include <QString>
#include <vector>

namespace sonvela {

// The tier shared by the maker's relay and the Qwen live-translation models. The raw value is stored
// and shown; the identifier is the raw value.
enum class QwenModelChoice {
    qwen3,
    qwen38,
};

QString rawValue(QwenModelChoice value);
// The model the maker's relay is asked for: "standard" or "advanced".
QString relayModelID(QwenModelChoice value);
// The Qwen live-translation model: "qwen3.5-livetranslate-flash-realtime" or
// "qwen3.8-livetranslate-flash-realtime".
QString qwenModelID(QwenModelChoice value);

template <>
std::optional<QwenModelChoice> fromRawValue<QwenModelChoice>(const QString& rawValue);
template <>
const std::vector<QwenModelChoice>& allCases<QwenModelChoice>();

} // namespace sonvela
