/*
 * Defines the capture's logging category "sonvela.capture", declared in the header.
 */
#include "core/capture/AudioCaptureLog.h"

namespace sonvela {

Q_LOGGING_CATEGORY(audioCaptureLog, "sonvela.capture")

} // namespace sonvela
