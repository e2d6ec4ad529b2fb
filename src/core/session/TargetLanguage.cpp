#include "core/session/TargetLanguage.h"

#include "core/session/SourceLanguage.h"

namespace sonvela {

namespace {

// Target cases follow the source cases one place later (the source list starts with `automatic`).
SourceLanguage sameCode(TargetLanguage language)
{
    return static_cast<SourceLanguage>(static_cast<int>(language) + 1);
}

} // namespace

QString rawValue(TargetLanguage language)
{
    return rawValue(sameCode(language));
}

QString displayName(TargetLanguage language)
{
    return displayName(sameCode(language));
}

template <>
std::optional<TargetLanguage> fromRawValue<TargetLanguage>(const QString& rawValue)
{
    const std::optional<SourceLanguage> source = fromRawValue<SourceLanguage>(rawValue);
    if (!source || *source == SourceLanguage::automatic)
        return std::nullopt;
    return static_cast<TargetLanguage>(static_cast<int>(*source) - 1);
}

template <>
const std::vector<TargetLanguage>& allCases<TargetLanguage>()
{
    static const std::vector<TargetLanguage> cases = [] {
        std::vector<TargetLanguage> all;
        for (int index = 0; index <= static_cast<int>(TargetLanguage::turkish); ++index)
            all.push_back(static_cast<TargetLanguage>(index));
        return all;
    }();
    return cases;
}

} // namespace sonvela
