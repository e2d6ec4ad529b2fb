#pragma once

#include <QDateTime>
#include <QString>

namespace sonvela {

// One final subtitle of the latest session, identified by `id`: the connection's subtitle session
// identifier, a colon and the provider's sentence identifier.
struct SubtitleRecord {
    QString id;
    QString text; // the translated text
    QDateTime receivedAt; // wall-clock time of arrival

    friend bool operator==(const SubtitleRecord&, const SubtitleRecord&) = default;
};

} // namespace sonvela
