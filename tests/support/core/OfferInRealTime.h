#pragma once

#include "support/core/EventLoop.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <algorithm>
#include <functional>

namespace sonvela::test {

// Offers `totalBytes` of 16 kHz mono PCM16 audio, `chunk` at a time, at the pace a capture delivers it
// (each chunk once the audio it ends with has played), running the event loop in between, until all is
// offered or `stopped` holds, at most the audio's duration and 5 s; the bytes offered.
inline qint64 offerInRealTime(qint64 totalBytes, const QByteArray& chunk,
    const std::function<void(const QByteArray&)>& offer, const std::function<bool()>& stopped)
{
    QElapsedTimer clock;
    clock.start();
    qint64 offered = 0;
    runUntil([&] {
        while (offered + chunk.size() <= std::min(totalBytes, clock.elapsed() * 32) && !stopped()) {
            offer(chunk);
            offered += chunk.size();
        }
        return offered + chunk.size() > totalBytes || stopped();
    }, int(totalBytes / 32) + 5000);
    return offered;
}

} // namespace sonvela::test
