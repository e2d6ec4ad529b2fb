#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace sonvela {

// What a session with the Qwen live-translation models authenticates with. The provider checks the
// workspace and the region when it connects; the record only carries them.
struct QwenCredentials {
    QString apiKey; // the DashScope API key
    QString workspaceID; // may be empty
    QString region;

    // A JSON object with exactly the keys "apiKey", "workspaceID" and "region", string values.
    QByteArray toJson() const;
    // Nothing unless `json` is an object holding all three keys as strings (other keys are ignored).
    static std::optional<QwenCredentials> fromJson(const QByteArray& json);

    friend bool operator==(const QwenCredentials&, const QwenCredentials&) = default;
};

} // namespace sonvela
