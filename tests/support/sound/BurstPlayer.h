/*
 * A test-only libpulse playback client. The constructor starts a threaded main loop, then connects
 * a context and a 16 kHz mono 16-bit stream, and blocks under the loop lock until each is ready or
 * has failed. After that, the server pulls audio through the static write callback on the loop's
 * own thread, which writes silence or the rest of a pending tone burst. Other threads call
 * requestBurst and read the counts and uptimes; each of those calls takes the loop lock because
 * the callback changes the same fields.
 */
#pragma once

// A player of bursts for measuring how long played audio takes to reach a capture.

#include "core/base/Uptime.h"

#include <pulse/context.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <QtGlobal>

#include <cmath>
#include <cstring>
#include <vector>

namespace sonvela::test::capture {

// A libpulse client of the test's own that plays silence with a small buffer and, on request, a 100 ms
// burst of a 1 kHz tone; for each burst it notes the uptime at which its first sample plays (the time it
// was written plus the stream's latency at that moment).
class BurstPlayer {
public:
    BurstPlayer()
    {
        m_loop = pa_threaded_mainloop_new();
        pa_threaded_mainloop_start(m_loop);
        pa_threaded_mainloop_lock(m_loop);
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "latency probe");
        pa_context_set_state_callback(m_context, signal, m_loop);
        pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
        // Waits only while connecting. A failed or terminated context ends the wait, no stream is
        // created, and isReady stays false. The state callback's signal is what wakes the wait.
        while (pa_context_get_state(m_context) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)))
            pa_threaded_mainloop_wait(m_loop);
        if (pa_context_get_state(m_context) == PA_CONTEXT_READY) {
            const pa_sample_spec spec { PA_SAMPLE_S16LE, 16000, 1 };
            m_stream = pa_stream_new(m_context, "latency probe", &spec, nullptr);
            pa_stream_set_state_callback(m_stream, signalStream, m_loop);
            pa_stream_set_write_callback(m_stream, write, this);
            pa_buffer_attr attributes;
            // Filling with 0xff sets every field to (uint32_t)-1, which libpulse reads as the
            // server default. Only tlength is overridden: 20 ms at 16000 Hz mono 16-bit is 16000 ×
            // 2 × 0.02 = 640 bytes.
            std::memset(&attributes, 0xff, sizeof attributes);
            attributes.tlength = static_cast<uint32_t>(pa_usec_to_bytes(20 * PA_USEC_PER_MSEC, &spec));
            const auto flags = static_cast<pa_stream_flags_t>(
                PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
            pa_stream_connect_playback(m_stream, nullptr, &attributes, flags, nullptr, nullptr);
            while (pa_stream_get_state(m_stream) == PA_STREAM_CREATING)
                pa_threaded_mainloop_wait(m_loop);
            m_ready = pa_stream_get_state(m_stream) == PA_STREAM_READY;
        }
        pa_threaded_mainloop_unlock(m_loop);
    }
    ~BurstPlayer()
    {
        pa_threaded_mainloop_lock(m_loop);
        // The stream is null when the context never became ready.
        if (m_stream != nullptr) {
            // The callbacks are cleared under the lock, so the loop thread can no longer call
            // write or signal with this object before it is freed.
            pa_stream_set_write_callback(m_stream, nullptr, nullptr);
            pa_stream_set_state_callback(m_stream, nullptr, nullptr);
            pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
        }
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        pa_threaded_mainloop_unlock(m_loop);
        pa_threaded_mainloop_stop(m_loop);
        pa_threaded_mainloop_free(m_loop);
    }
    bool isReady() const { return m_ready; }
    void requestBurst()
    {
        pa_threaded_mainloop_lock(m_loop);
        m_burstRequested = true;
        pa_threaded_mainloop_unlock(m_loop);
    }
    // Seconds of audio written so far: the stream flows once this grows steadily.
    double writtenSeconds()
    {
        pa_threaded_mainloop_lock(m_loop);
        const double seconds = static_cast<double>(m_writtenSamples) / 16000.0;
        pa_threaded_mainloop_unlock(m_loop);
        return seconds;
    }
    // Uptimes at which each burst's first sample plays, by the stream's own latency.
    std::vector<double> playedUptimes()
    {
        pa_threaded_mainloop_lock(m_loop);
        std::vector<double> copy = m_playedUptimes;
        pa_threaded_mainloop_unlock(m_loop);
        return copy;
    }
    // Uptimes at which each burst was handed to the server.
    std::vector<double> writtenUptimes()
    {
        pa_threaded_mainloop_lock(m_loop);
        std::vector<double> copy = m_writtenUptimes;
        pa_threaded_mainloop_unlock(m_loop);
        return copy;
    }

private:
    static void signal(pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }
    static void signalStream(pa_stream*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }
    static void write(pa_stream* stream, size_t bytes, void* userdata)
    {
        auto* self = static_cast<BurstPlayer*>(userdata);
        // A request made during a burst waits until all 1600 samples of that burst are written. If
        // the latency cannot be read yet, the request stays set and is retried on the next
        // callback.
        if (self->m_burstRequested && self->m_burstRemaining == 0) {
            pa_usec_t latency = 0;
            int negative = 0;
            if (pa_stream_get_latency(stream, &latency, &negative) == 0) {
                const double seconds = static_cast<double>(latency) / 1e6;
                self->m_writtenUptimes.push_back(systemUptime());
                // The play time is the write time plus the latency. For example, uptime 10.0 with
                // 25000 µs of latency gives 10.025. A negative latency is subtracted instead.
                self->m_playedUptimes.push_back(systemUptime() + (negative != 0 ? -seconds : seconds));
                // 1600 samples at 16 kHz is 100 ms.
                self->m_burstRemaining = 1600;
                self->m_phase = 0;
                self->m_burstRequested = false;
            }
        }
        // The buffer starts as zeros, so whatever the burst does not fill is silence. A burst
        // longer than this request carries on in the next callback, because m_burstRemaining and
        // m_phase persist.
        std::vector<qint16> samples(bytes / 2, 0);
        for (qint16& sample : samples) {
            if (self->m_burstRemaining == 0)
                break;
            // 1000 Hz at 16000 Hz gives 16 samples per cycle, at an amplitude of 16000 (about half
            // of full scale).
            sample = static_cast<qint16>(std::lround(16000.0 * std::sin(2 * M_PI * 1000.0 * self->m_phase++ / 16000.0)));
            --self->m_burstRemaining;
        }
        pa_stream_write(stream, samples.data(), samples.size() * 2, nullptr, 0, PA_SEEK_RELATIVE);
        // Silence counts too, so writtenSeconds grows whenever the server asks for data.
        self->m_writtenSamples += static_cast<qint64>(samples.size());
    }

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    bool m_ready = false;
    bool m_burstRequested = false;
    int m_burstRemaining = 0;
    long m_phase = 0;
    qint64 m_writtenSamples = 0;
    std::vector<double> m_writtenUptimes;
    std::vector<double> m_playedUptimes;
};

} // namespace sonvela::test::capture
