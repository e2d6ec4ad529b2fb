/*
 * Answers every per-language question for source languages from one static table: the code, the
 * Chinese display name and the transcript caption, plus which languages the Qwen and Tencent paths
 * accept. The rows sit in enum declaration order because row() indexes the array by the enum's
 * integer value. The raw-value table is built from the same rows, so a new language needs its enum
 * case and its row at the same position.
 */
#include "core/session/SourceLanguage.h"

#include <array>

namespace sonvela {

namespace {

struct SourceLanguageRow {
    SourceLanguage language;
    const char* rawValue;
    const char* displayName;
    const char* transcriptLabel;
};

// In declaration order; every lookup below indexes this table by the case's value.
const std::array<SourceLanguageRow, 19> kRows = { {
    { SourceLanguage::automatic, "auto", "自动识别", "原文" },
    { SourceLanguage::chinese, "zh", "中文", "原文" },
    { SourceLanguage::english, "en", "英语", "英文" },
    { SourceLanguage::japanese, "ja", "日语", "日文" },
    { SourceLanguage::korean, "ko", "韩语", "韩文" },
    { SourceLanguage::russian, "ru", "俄语", "原文" },
    { SourceLanguage::french, "fr", "法语", "原文" },
    { SourceLanguage::german, "de", "德语", "原文" },
    { SourceLanguage::portuguese, "pt", "葡萄牙语", "原文" },
    { SourceLanguage::spanish, "es", "西班牙语", "原文" },
    { SourceLanguage::italian, "it", "意大利语", "原文" },
    { SourceLanguage::indonesian, "id", "印尼语", "原文" },
    { SourceLanguage::vietnamese, "vi", "越南语", "原文" },
    { SourceLanguage::thai, "th", "泰语", "原文" },
    { SourceLanguage::arabic, "ar", "阿拉伯语", "原文" },
    { SourceLanguage::cantonese, "yue", "粤语", "原文" },
    { SourceLanguage::hindi, "hi", "印地语", "原文" },
    { SourceLanguage::greek, "el", "希腊语", "原文" },
    { SourceLanguage::turkish, "tr", "土耳其语", "原文" },
} };

const SourceLanguageRow& row(SourceLanguage language)
{
    // at() bounds-checks, so a value outside the 19 cases throws std::out_of_range instead of
    // reading past the array.
    return kRows.at(static_cast<size_t>(language));
}

} // namespace

QString displayName(SourceLanguage language)
{
    return QString::fromUtf8(row(language).displayName);
}

QString transcriptLabel(SourceLanguage language)
{
    return QString::fromUtf8(row(language).transcriptLabel);
}

bool isQwenSupported(SourceLanguage language)
{
    // Every case except detection qualifies.
    return language != SourceLanguage::automatic;
}

bool usesRealtimeTranslation(SourceLanguage language)
{
    // True for exactly three cases; every other language, automatic included, returns false.
    return language == SourceLanguage::english || language == SourceLanguage::japanese
        || language == SourceLanguage::korean;
}

const std::vector<SourceLanguage>& tencentChoices()
{
    // Built once on first call: automatic followed by the same three languages that
    // usesRealtimeTranslation accepts.
    static const std::vector<SourceLanguage> choices = { SourceLanguage::automatic, SourceLanguage::english,
        SourceLanguage::japanese, SourceLanguage::korean };
    return choices;
}

template <>
const RawValueTable<SourceLanguage>& rawValueTable<SourceLanguage>()
{
    static const RawValueTable<SourceLanguage> table(kRows, &SourceLanguageRow::language, &SourceLanguageRow::rawValue);
    return table;
}

} // namespace sonvela
