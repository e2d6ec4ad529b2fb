#include "core/session/TranslationModel.h"

namespace sonvela {

QString rawValue(TranslationModel model)
{
    return model == TranslationModel::lite ? QStringLiteral("轻量版") : QStringLiteral("标准版");
}

QString apiValue(TranslationModel model)
{
    return model == TranslationModel::lite ? QStringLiteral("hunyuan-translation-lite")
                                           : QStringLiteral("hunyuan-translation");
}

template <>
std::optional<TranslationModel> fromRawValue<TranslationModel>(const QString& text)
{
    for (TranslationModel model : allCases<TranslationModel>()) {
        if (text == rawValue(model))
            return model;
    }
    return std::nullopt;
}

template <>
const std::vector<TranslationModel>& allCases<TranslationModel>()
{
    static const std::vector<TranslationModel> cases = { TranslationModel::lite, TranslationModel::standard };
    return cases;
}

} // namespace sonvela
