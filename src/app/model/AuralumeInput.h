#pragma once

#include "app/model/AuralumeMode.h"
#include "app/model/AuralumeReceipt.h"

#include <QString>
#include <optional>

namespace sonvela {

// What the light-effect view is given to show.
struct AuralumeInput {
    AuralumeMode mode = AuralumeMode::idle;
    double modeSince = 0; // seconds of system uptime at which the mode was entered
    QString session; // the current subtitle session
    std::optional<AuralumeReceipt> receipt; // the latest subtitle receipt
    bool reduced = false; // the desktop asks for reduced motion

    friend bool operator==(const AuralumeInput&, const AuralumeInput&) = default;
};

} // namespace sonvela
