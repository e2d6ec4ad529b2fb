#pragma once

#include <QString>
#include <QtGlobal>

namespace sonvela {

// One subtitle receipt handed to the light effect.
struct AuralumeReceipt {
    QString session;
    qint64 sequence = 0;
    QString text;
    double at = 0; // seconds of system uptime
    bool historical = false;

    friend bool operator==(const AuralumeReceipt&, const AuralumeReceipt&) = default;
};

} // namespace sonvela
