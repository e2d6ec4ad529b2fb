#pragma once

#include <QCoroTask>

namespace sonvela {

// What the sound server offers to capture right now.
struct AudioSourceInventory {
    // The default output device has a monitor to record the whole computer's audio from.
    bool systemOutputAvailable = false;
    // The browser behind the "Google Chrome" source is running (a process of this user, or a playback
    // stream of the browser on the server).
    bool browserRunning = false;

    friend bool operator==(const AudioSourceInventory&, const AudioSourceInventory&) = default;
};

// Asks the sound server which audio sources can be captured, for the status line of the chosen source.
// Called on the main thread; the answer comes back on it.
class AudioSourceProbe {
public:
    virtual ~AudioSourceProbe() = default;

    // Throws CaptureError::permissionDenied when the server refuses this client; any other failure
    // (no server, time-out) as an exception whose what() is the reason in UTF-8.
    virtual QCoro::Task<AudioSourceInventory> listSources() = 0;
};

} // namespace sonvela
