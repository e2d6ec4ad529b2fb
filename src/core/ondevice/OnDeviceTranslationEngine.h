#pragma once

#include "core/async/CancellationToken.h"

#include <QCoroTask>
#include <QString>
#include <memory>

namespace sonvela {

// What the early preview needs of the system's on-device translation (the low-latency strategy).
// Asynchronous operations throw the engine's own errors (OnDeviceEngineError) when they fail.
class OnDeviceTranslationEngine {
public:
    // A translation session for one installed language pair.
    class Session {
    public:
        virtual ~Session() = default;
        virtual QCoro::Task<void> prepareTranslation() = 0;
        // The translation of the text; a cancelled token may end the wait early with an error.
        virtual QCoro::Task<QString> translate(QString text, CancellationToken token) = 0;
    };

    virtual ~OnDeviceTranslationEngine() = default;

    // Whether the pair (language codes, "en" to "zh-Hans") can be translated on the device.
    virtual QCoro::Task<bool> isInstalled(QString source, QString target) = 0;
    virtual std::shared_ptr<Session> makeSession(QString source, QString target) = 0;
};

} // namespace sonvela
