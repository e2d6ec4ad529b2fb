/*
 * Maps the two Tencent tiers to the model names sent to the service and to their stored Chinese
 * raw values.
 */
#include "core/session/TranslationModel.h"

namespace sonvela {

QString apiValue(TranslationModel model)
{
    // Every case other than lite maps to the standard model name.
    return model == TranslationModel::lite ? QStringLiteral("hunyuan-translation-lite")
                                           : QStringLiteral("hunyuan-translation");
}

template <>
const RawValueTable<TranslationModel>& rawValueTable<TranslationModel>()
{
    static const RawValueTable<TranslationModel> table {
        { TranslationModel::lite, "轻量版" },
        { TranslationModel::standard, "标准版" },
    };
    return table;
}

} // namespace sonvela
