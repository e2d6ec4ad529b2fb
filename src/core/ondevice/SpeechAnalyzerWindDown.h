#pragma once

#include "core/ondevice/SpeechAnalyzer.h"

#include <memory>

namespace sonvela {

// Stops an analysis its owner has let go of, in a task that outlives the owner: nobody waits for the
// analyzer to wind down, and a failure while it does is of no interest any more. Main thread only.
void windDownSpeechAnalyzer(std::shared_ptr<SpeechAnalyzer> analyzer);

} // namespace sonvela
