/*
 * Maps each activity state to its status label, whether its indicator animates, and its raw
 * string, all from one eight-row table. Label and animation lookups index the table by the enum's
 * numeric value, and the raw-value table is built once from the same rows.
 */
#include "core/health/TranslationActivityState.h"

#include <array>

namespace sonvela {

namespace {

struct StateRow {
    TranslationActivityState state;
    const char* rawValue;
    const char* label;
    bool animates;
};

// In declaration order; lookups index this table by the case's value.
const std::array<StateRow, 8> kRows = { {
    { TranslationActivityState::idle, "idle", "未开始或已停止", false },
    { TranslationActivityState::connecting, "connecting", "正在连接或等待服务响应", true },
    { TranslationActivityState::waiting, "waiting", "等待字幕更新", true },
    { TranslationActivityState::receiving, "receiving", "字幕正在更新", false },
    { TranslationActivityState::paused, "paused", "静音暂停；有声音自动继续", false },
    { TranslationActivityState::stalled, "stalled", "有人声，但翻译结果暂未更新", false },
    { TranslationActivityState::restricted, "restricted", "当前片段受限；正在恢复", true },
    { TranslationActivityState::failed, "failed", "翻译已停止；请查看主窗口", false },
} };

const StateRow& row(TranslationActivityState state)
{
    // at() throws std::out_of_range for a value of 8 or more rather than reading past the table.
    return kRows.at(static_cast<size_t>(state));
}

} // namespace

QString label(TranslationActivityState state)
{
    return QString::fromUtf8(row(state).label);
}

bool animates(TranslationActivityState state)
{
    return row(state).animates;
}

template <>
const RawValueTable<TranslationActivityState>& rawValueTable<TranslationActivityState>()
{
    static const RawValueTable<TranslationActivityState> table(kRows, &StateRow::state, &StateRow::rawValue);
    return table;
}

} // namespace sonvela
