/*
 * Builds a session's runtime state.
 */
#include "app/model/SessionRuntime.h"

namespace sonvela {

QDateTime SessionRuntime::distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

// The timeline is declared before typesetter, so it copies the pointer before the later member
// moves it out.
SessionRuntime::SessionRuntime(std::shared_ptr<const SubtitleTypesetter> typesetter, bool earlyPreviewEnabled)
    : timeline(typesetter)
    , earlyPreviewEnabled(earlyPreviewEnabled)
    , typesetter(std::move(typesetter))
{
}

} // namespace sonvela
