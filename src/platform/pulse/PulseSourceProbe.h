#pragma once

#include "core/capture/AudioSourceProbe.h"
#include "platform/pulse/PulseBrowserIdentity.h"

#include <QDeadlineTimer>
#include <QString>

namespace sonvela {

// Looks at the sound server (PulseAudio, or PipeWire's pulse server) once per call: whether the default
// sink has a monitor to record, and whether the browser runs (a process of this user, or one of the
// server's playback streams belonging to it, see PulseBrowserIdentity). Each call connects on a worker
// thread with a main loop of its own and disconnects when it has the answer; a call never waits longer
// than the time-out. The probe may be destroyed while a call runs.
class PulseSourceProbe : public AudioSourceProbe {
public:
    struct Settings {
        QString serverAddress; // empty: libpulse's default server
        PulseBrowserIdentity browser = PulseBrowserIdentity::chrome();
        int timeoutMilliseconds = 5000; // bound on one call, from the call to its answer
    };

    PulseSourceProbe();
    explicit PulseSourceProbe(Settings settings);

    QCoro::Task<AudioSourceInventory> listSources() override;

    // The query itself, blocking the calling thread until it has the answer or the deadline passes.
    // Throws CaptureError::permissionDenied when the server refuses access and PulseError for every
    // other failure (PA_ERR_TIMEOUT at the deadline).
    static AudioSourceInventory query(const Settings& settings, QDeadlineTimer deadline);

private:
    Settings m_settings;
};

} // namespace sonvela
