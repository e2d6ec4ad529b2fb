/*
 * Derives target-language names and codes from the source-language data instead of keeping a
 * second table. This relies on target case n matching source case n + 1.
 */
#include "core/session/TargetLanguage.h"

#include "core/session/SourceLanguage.h"

namespace sonvela {

namespace {

// Target cases follow the source cases one place later (the source list starts with `automatic`).
SourceLanguage sameCode(TargetLanguage language)
{
    // Example: TargetLanguage::english (1) becomes SourceLanguage::english (2), and turkish (17)
    // becomes turkish (18).
    return static_cast<SourceLanguage>(static_cast<int>(language) + 1);
}

} // namespace

QString displayName(TargetLanguage language)
{
    return displayName(sameCode(language));
}

template <>
const RawValueTable<TargetLanguage>& rawValueTable<TargetLanguage>()
{
    static const RawValueTable<TargetLanguage> table = [] {
        std::vector<std::pair<TargetLanguage, QString>> codes;
        // Covers the cases from 0 through turkish, so the loop bound must follow the last enum
        // case.
        for (int index = 0; index <= static_cast<int>(TargetLanguage::turkish); ++index) {
            const auto language = static_cast<TargetLanguage>(index);
            codes.emplace_back(language, rawValue(sameCode(language)));
        }
        return RawValueTable<TargetLanguage>(codes, &std::pair<TargetLanguage, QString>::first,
            &std::pair<TargetLanguage, QString>::second);
    }();
    return table;
}

} // namespace sonvela
