/*
 * Maps the model tier to its stored display text and to the identifiers sent to the relay and to
 * the Qwen service, and parses the stored text back.
 */
#include "app/model/QwenModelChoice.h"

namespace sonvela {

QString rawValue(QwenModelChoice value)
{
    switch (value) {
    case QwenModelChoice::qwen3:
        return QStringLiteral("千问 3");
    case QwenModelChoice::qwen38:
        return QStringLiteral("千问 3.8");
    }
    return {};
}

QString relayModelID(QwenModelChoice value)
{
    // Every value other than qwen38, including one outside the enum, asks for the standard tier.
    return value == QwenModelChoice::qwen38 ? QStringLiteral("advanced") : QStringLiteral("standard");
}

QString qwenModelID(QwenModelChoice value)
{
    // In the same way, qwen3 maps to the 3.5 model identifier.
    return value == QwenModelChoice::qwen38 ? QStringLiteral("qwen3.8-livetranslate-flash-realtime")
                                            : QStringLiteral("qwen3.5-livetranslate-flash-realtime");
}

template <>
std::optional<QwenModelChoice> fromRawValue<QwenModelChoice>(const QString& text)
{
    return caseWithRawValue<QwenModelChoice>(text);
}

template <>
const std::vector<QwenModelChoice>& allCases<QwenModelChoice>()
{
    static const std::vector<QwenModelChoice> cases = { QwenModelChoice::qwen3, QwenModelChoice::qwen38 };
    return cases;
}

} // namespace sonvela
