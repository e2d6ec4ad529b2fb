#pragma once

// Helpers for the capture tests: running capture coroutines to completion, recording packets on the main
// thread, sound-server tools (pactl, players, a private server) and signal analysis.

#include "support/core/EventLoop.h"
#include "core/async/MainThread.h"
#include "core/base/Uptime.h"
#include "core/capture/AudioCaptureSession.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QMap>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <pthread.h>
#include <vector>

namespace sonvela::test::capture {

inline QString fixture(const QString& name)
{
    return QStringLiteral(SONVELA_FIXTURES_DIR "/capture/") + name;
}

// ---- Coroutines ---------------------------------------------------------------------------------------

template <typename T>
struct TaskOutcome {
    bool finished = false;
    std::optional<T> value;
    std::exception_ptr error;
};

template <>
struct TaskOutcome<void> {
    bool finished = false;
    std::exception_ptr error;
};

namespace detail {

template <typename T>
QCoro::Task<void> collect(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            outcome->value = co_await std::move(task);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->finished = true;
}

} // namespace detail

// Runs the event loop until the task finishes or the time-out passes (then `finished` is false).
template <typename T>
TaskOutcome<T> runTask(QCoro::Task<T> task, int timeoutMs = 10000)
{
    auto outcome = std::make_shared<TaskOutcome<T>>();
    QCoro::Task<void> collector = detail::collect<T>(std::move(task), outcome);
    runUntil([&] { return outcome->finished; }, timeoutMs);
    return *outcome;
}

// The exception a finished task ended with, as E; nullopt when it ended otherwise.
template <typename E, typename Outcome>
std::optional<E> errorOf(const Outcome& outcome)
{
    if (!outcome.error)
        return std::nullopt;
    try {
        std::rethrow_exception(outcome.error);
    } catch (const E& error) {
        return error;
    } catch (...) {
        return std::nullopt;
    }
}

// ---- Packets ------------------------------------------------------------------------------------------

struct ReceivedPacket {
    QByteArray data;
    double rmsLevel = 0;
    double uptime = 0; // as delivered (arrival on the capture thread)
    double mainThreadUptime = 0; // when it reached the main thread
};

// Receives a capture's callbacks and hops each to the main thread, as the session controller does.
class PacketRecorder : public QObject {
public:
    std::vector<ReceivedPacket> packets;
    QStringList diagnostics;
    int failures = 0;
    // Counted on the capture thread, before the hop.
    std::atomic<int> audioCalls { 0 };
    std::atomic<int> callsOffCaptureThread { 0 };

    AudioCaptureSession::AudioHandler audioHandler()
    {
        return [this](const QByteArray& data, double rmsLevel, double uptime) {
            ++audioCalls;
            char name[32] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            if (QByteArray(name) != "Sonvela.audio")
                ++callsOffCaptureThread;
            postToMainThread(this, [this, data, rmsLevel, uptime] {
                packets.push_back({ data, rmsLevel, uptime, systemUptime() });
            });
        };
    }
    AudioCaptureSession::DiagnosticHandler diagnosticHandler()
    {
        return [this](const QString& message) { postToMainThread(this, [this, message] { diagnostics << message; }); };
    }
    AudioCaptureSession::FailureHandler failureHandler()
    {
        return [this] { postToMainThread(this, [this] { ++failures; }); };
    }

    // Mono samples of every packet from index `first` on, scaled to [-1, 1].
    std::vector<float> samples(size_t first = 0, size_t end = SIZE_MAX) const
    {
        std::vector<float> result;
        for (size_t i = first; i < std::min(end, packets.size()); ++i) {
            const auto* bytes = reinterpret_cast<const uchar*>(packets[i].data.constData());
            for (qsizetype k = 0; k + 1 < packets[i].data.size(); k += 2)
                result.push_back(static_cast<float>(qFromLittleEndian<qint16>(bytes + k)) / 32767.0f);
        }
        return result;
    }
};

// ---- Signals ------------------------------------------------------------------------------------------

// Samples of a 16-bit PCM WAV file, first channel, scaled to [-1, 1]; empty when it cannot be read.
inline std::vector<float> readWav(const QString& path, int* sampleRate = nullptr)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return {};
    int channels = 0;
    int bits = 0;
    qsizetype offset = 12;
    while (offset + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(offset, 4);
        const auto size = static_cast<qsizetype>(qFromLittleEndian<quint32>(bytes.constData() + offset + 4));
        const char* body = bytes.constData() + offset + 8;
        if (id == "fmt ") {
            channels = qFromLittleEndian<quint16>(body + 2);
            if (sampleRate != nullptr)
                *sampleRate = static_cast<int>(qFromLittleEndian<quint32>(body + 4));
            bits = qFromLittleEndian<quint16>(body + 14);
        } else if (id == "data" && channels > 0 && bits == 16) {
            std::vector<float> samples;
            const qsizetype frames = std::min(size, bytes.size() - offset - 8) / (2 * channels);
            for (qsizetype i = 0; i < frames; ++i)
                samples.push_back(static_cast<float>(qFromLittleEndian<qint16>(body + 2 * channels * i)) / 32768.0f);
            return samples;
        }
        offset += 8 + size + (size & 1);
    }
    return {};
}

inline double rms(const std::vector<float>& samples, size_t first, size_t count)
{
    double sum = 0;
    const size_t end = std::min(samples.size(), first + count);
    for (size_t i = first; i < end; ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return end > first ? std::sqrt(sum / static_cast<double>(end - first)) : 0.0;
}

struct Alignment {
    qsizetype lag = -1; // where the reference starts in the capture, in samples
    double correlation = 0; // normalised, at that lag
};

inline double correlationAt(const std::vector<float>& reference, const std::vector<float>& captured, qsizetype lag)
{
    double cross = 0;
    double energyReference = 0;
    double energyCaptured = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
        const qsizetype k = lag + static_cast<qsizetype>(i);
        const double c = k >= 0 && k < static_cast<qsizetype>(captured.size()) ? captured[static_cast<size_t>(k)] : 0.0;
        cross += reference[i] * c;
        energyReference += static_cast<double>(reference[i]) * reference[i];
        energyCaptured += c * c;
    }
    return energyReference > 0 && energyCaptured > 0 ? cross / std::sqrt(energyReference * energyCaptured) : 0.0;
}

// Finds the reference in the capture: a coarse search on 20 ms energy envelopes, then every sample lag
// around the best envelope lag.
inline Alignment align(const std::vector<float>& reference, const std::vector<float>& captured)
{
    constexpr qsizetype frame = 320;
    auto envelope = [](const std::vector<float>& samples) {
        std::vector<double> result;
        for (size_t first = 0; first + frame <= samples.size(); first += frame)
            result.push_back(rms(samples, first, frame));
        return result;
    };
    const std::vector<double> referenceEnvelope = envelope(reference);
    const std::vector<double> capturedEnvelope = envelope(captured);
    if (capturedEnvelope.size() < referenceEnvelope.size() / 2 || referenceEnvelope.empty())
        return {};
    double best = -1;
    qsizetype bestFrameLag = 0;
    const auto lastLag = static_cast<qsizetype>(capturedEnvelope.size()) - static_cast<qsizetype>(referenceEnvelope.size()) / 2;
    for (qsizetype lag = -static_cast<qsizetype>(referenceEnvelope.size()) / 4; lag <= lastLag; ++lag) {
        double score = 0;
        for (size_t i = 0; i < referenceEnvelope.size(); ++i) {
            const qsizetype k = lag + static_cast<qsizetype>(i);
            if (k >= 0 && k < static_cast<qsizetype>(capturedEnvelope.size()))
                score += referenceEnvelope[i] * capturedEnvelope[static_cast<size_t>(k)];
        }
        if (score > best) {
            best = score;
            bestFrameLag = lag;
        }
    }
    Alignment result;
    result.correlation = -2;
    for (qsizetype lag = bestFrameLag * frame - 2 * frame; lag <= bestFrameLag * frame + 2 * frame; ++lag) {
        const double correlation = correlationAt(reference, captured, lag);
        if (correlation > result.correlation) {
            result.correlation = correlation;
            result.lag = lag;
        }
    }
    return result;
}

// How the reference appears in a capture, stretch by stretch. On a busy machine the sound server's
// blocks can come later than the packet clock allows; the packet that waits for them carries silence,
// which shifts everything after it by up to a packet (and a backlog that grows too long loses its
// oldest frames, which shifts it back). A single lag for the whole reference then fits only part of
// it, so each stretch is found on its own, near where the stretch before it was found.
struct StretchMatch {
    size_t first = 0; // of the stretch in the reference
    size_t count = 0;
    bool voiced = false; // loud enough to be found by correlation
    qsizetype lag = 0; // where the stretch starts in the capture
    double correlation = 0;
};

struct StretchAlignment {
    std::vector<StretchMatch> stretches;
    int voiced = 0;
    int matched = 0; // voiced stretches with correlation above the threshold
    qsizetype firstLag = -1; // lag of the first and the last voiced stretch
    qsizetype lastLag = -1;

    // The lag that holds at `sample` of the reference.
    qsizetype lagAt(size_t sample) const
    {
        for (const StretchMatch& stretch : stretches) {
            if (sample < stretch.first + stretch.count)
                return stretch.lag;
        }
        return stretches.empty() ? firstLag : stretches.back().lag;
    }
};

inline double correlationOver(const std::vector<float>& reference, size_t first, size_t count,
    const std::vector<float>& captured, qsizetype lag)
{
    double cross = 0;
    double energyReference = 0;
    double energyCaptured = 0;
    for (size_t i = first; i < first + count; ++i) {
        const qsizetype k = lag + static_cast<qsizetype>(i);
        const double c = k >= 0 && k < static_cast<qsizetype>(captured.size()) ? captured[static_cast<size_t>(k)] : 0.0;
        cross += reference[i] * c;
        energyReference += static_cast<double>(reference[i]) * reference[i];
        energyCaptured += c * c;
    }
    return energyReference > 0 && energyCaptured > 0 ? cross / std::sqrt(energyReference * energyCaptured) : 0.0;
}

// Stretches of 80 ms; each voiced one is looked for within `maximumShift` samples of the lag of the one
// before (the first one around the whole reference's best lag).
inline StretchAlignment alignStretches(const std::vector<float>& reference, const std::vector<float>& captured,
    double threshold = 0.9, size_t stretchSamples = 1280, qsizetype maximumShift = 1600)
{
    StretchAlignment result;
    const Alignment whole = align(reference, captured);
    if (whole.lag < 0 && whole.correlation == 0)
        return result;
    qsizetype lag = whole.lag;
    bool found = false;
    for (size_t first = 0; first < reference.size(); first += stretchSamples) {
        StretchMatch stretch;
        stretch.first = first;
        stretch.count = std::min(stretchSamples, reference.size() - first);
        stretch.voiced = stretch.count == stretchSamples && rms(reference, first, stretch.count) > 0.02;
        if (stretch.voiced) {
            const qsizetype shift = found ? maximumShift : 2 * maximumShift;
            stretch.correlation = -2;
            for (qsizetype candidate = lag - shift; candidate <= lag + shift; ++candidate) {
                const double correlation = correlationOver(reference, first, stretch.count, captured, candidate);
                if (correlation > stretch.correlation) {
                    stretch.correlation = correlation;
                    stretch.lag = candidate;
                }
            }
            lag = stretch.lag;
            ++result.voiced;
            result.matched += stretch.correlation > threshold ? 1 : 0;
            if (!found)
                result.firstLag = lag;
            result.lastLag = lag;
            found = true;
        }
        stretch.lag = lag;
        result.stretches.push_back(stretch);
    }
    // Quiet stretches before the first voiced one start where it does.
    for (StretchMatch& stretch : result.stretches) {
        if (stretch.voiced)
            break;
        stretch.lag = result.firstLag;
    }
    return result;
}

// ---- Sound server -------------------------------------------------------------------------------------

// The capture tests run against PulseAudio, or with SONVELA_TEST_SOUND_SERVER=pipewire against PipeWire's
// pulse server: both the environment's server (the one the test services started) and the servers a test
// starts of its own.
enum class SoundServerKind { pulseAudio, pipeWire };

inline SoundServerKind soundServerUnderTest()
{
    return qgetenv("SONVELA_TEST_SOUND_SERVER") == "pipewire" ? SoundServerKind::pipeWire : SoundServerKind::pulseAudio;
}

namespace detail {

// For PipeWire, libpulse and pactl are pointed at the PipeWire stack of the test services before the
// program starts anything: PULSE_SERVER is what both read for "the default server".
inline bool pointAtSoundServerUnderTest()
{
    if (soundServerUnderTest() != SoundServerKind::pipeWire)
        return true;
    const QByteArray address = qgetenv("SONVELA_PIPEWIRE_PULSE_SERVER");
    if (address.isEmpty()) {
        std::fprintf(stderr, "SONVELA_TEST_SOUND_SERVER=pipewire but SONVELA_PIPEWIRE_PULSE_SERVER is not set: "
                             "run under scripts/with-test-services\n");
        qputenv("PULSE_SERVER", "unix:/nonexistent/pipewire-pulse-server"); // every capture fails, visibly
        return false;
    }
    qputenv("PULSE_SERVER", address);
    return true;
}

inline const bool soundServerChosen = pointAtSoundServerUnderTest();

} // namespace detail

// Runs pactl (against `server` when given); returns its standard output, or nullopt when it failed.
inline std::optional<QString> pactl(const QStringList& arguments, const QString& server = {})
{
    QProcess process;
    QStringList all;
    if (!server.isEmpty())
        all << QStringLiteral("--server=") + server;
    all << arguments;
    process.start(QStringLiteral("pactl"), all);
    if (!process.waitForFinished(5000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The lines of `pactl list short <what>`.
inline QStringList pactlShortList(const QString& what, const QString& server = {})
{
    const std::optional<QString> output = pactl({ QStringLiteral("list"), QStringLiteral("short"), what }, server);
    return output ? output->split(QLatin1Char('\n'), Qt::SkipEmptyParts) : QStringList();
}

// A player process; stopped by its process id when destroyed.
class Player {
public:
    Player(const QString& program, const QStringList& arguments)
    {
        m_process.setProgram(program);
        m_process.setArguments(arguments);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        m_started = m_process.waitForStarted(5000);
    }
    ~Player()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    bool started() const { return m_started; }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    qint64 processId() const { return m_process.processId(); }
    // Waits with the event loop running, so packets keep being recorded meanwhile.
    bool waitUntilFinished(int timeoutMs)
    {
        return runUntil([this] { return m_process.state() == QProcess::NotRunning; }, timeoutMs)
            && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }

private:
    QProcess m_process;
    bool m_started = false;
};

inline QString paplayPath()
{
    return QStandardPaths::findExecutable(QStringLiteral("paplay"));
}

// paplay with a small buffer: with paplay's default of about 2 s, the start of a new client's audio is
// lost to per-client recording while another client plays.
inline QStringList lowLatencyPlayback(const QString& file, const QStringList& extra = {}, int latencyMs = 20)
{
    return QStringList { QStringLiteral("--latency-msec=%1").arg(latencyMs) } + extra + QStringList { file };
}

// A copy of paplay's executable named "chrome" (or `name`) in a temporary folder: a process whose real
// executable has that name, as libpulse reports it in `application.process.binary` and /proc shows it.
class BrowserLookalike {
public:
    explicit BrowserLookalike(const QString& name = QStringLiteral("chrome"))
    {
        const QString source = QFileInfo(paplayPath()).canonicalFilePath();
        m_path = m_directory.filePath(name);
        m_valid = !source.isEmpty() && QFile::copy(source, m_path)
            && QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    bool isValid() const { return m_valid; }
    // The executable is not called paplay, so it is told to play a WAV file.
    std::unique_ptr<Player> play(const QString& file, int latencyMs = 20) const
    {
        return std::make_unique<Player>(m_path, lowLatencyPlayback(file, { QStringLiteral("--file-format=wav") }, latencyMs));
    }
    // With paplay's own buffering (about 2 s), as a player that keeps much audio buffered on the server.
    std::unique_ptr<Player> playWithLargeBuffer(const QString& file) const
    {
        return std::make_unique<Player>(m_path, QStringList { QStringLiteral("--file-format=wav"), file });
    }

private:
    QTemporaryDir m_directory;
    QString m_path;
    bool m_valid = false;
};

// A sound server of the test's own with one null sink, "private_sink", as its default sink, stopped by
// its process id: a PulseAudio in the foreground with an anonymous unix socket in a temporary folder, or
// (soundServerUnderTest()) a PipeWire stack with its pulse server. With `fallbackSink` the server adds a
// sink of its own when the last one goes away, as desktop servers do (PulseAudio's module-always-sink,
// which pipewire-pulse loads by default); without it a server whose only sink went away has none.
class PrivatePulseServer {
public:
    struct Options {
        bool fallbackSink = false;
        QStringList extraModules; // PulseAudio only
    };

    PrivatePulseServer()
        : PrivatePulseServer(Options {})
    {
    }
    explicit PrivatePulseServer(const QStringList& extraModules)
        : PrivatePulseServer(Options { false, extraModules })
    {
    }
    explicit PrivatePulseServer(const Options& options)
    {
        if (soundServerUnderTest() == SoundServerKind::pipeWire)
            startPipeWire(options);
        else
            startPulseAudio(options);
    }
    ~PrivatePulseServer() { kill(); }

    bool isReady() const { return m_ready; }
    QString address() const { return m_address; }
    QString directory() const { return m_directory.path(); }
    // Ends the server abruptly (SIGKILL to its process id; the PipeWire stack kills its processes so).
    void kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        if (soundServerUnderTest() == SoundServerKind::pipeWire)
            m_process.terminate();
        else
            m_process.kill();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    void startPipeWire(const Options& options)
    {
        const QString folder = m_directory.filePath(QStringLiteral("pipewire"));
        m_address = QStringLiteral("unix:") + folder + QStringLiteral("/run/pulse/native");
        m_process.setProgram(QStringLiteral(SONVELA_SOUND_SUPPORT_DIR "/run-pipewire-stack"));
        QStringList arguments { folder, QStringLiteral("private_sink") };
        if (!options.fallbackSink)
            arguments << QStringLiteral("no-fallback-sink");
        m_process.setArguments(arguments);
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start();
        if (!m_process.waitForStarted(5000))
            return;
        const QString ready = folder + QStringLiteral("/ready");
        m_ready = runUntil([&] { return QFileInfo::exists(ready) || m_process.state() == QProcess::NotRunning; }, 20000)
            && QFileInfo::exists(ready);
        if (!m_ready)
            qWarning().noquote() << "private PipeWire stack did not start; logs in" << folder;
    }

    void startPulseAudio(const Options& options)
    {
        const QString runtime = m_directory.filePath(QStringLiteral("run"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_address = QStringLiteral("unix:") + m_directory.filePath(QStringLiteral("native"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.remove(QStringLiteral("PULSE_SERVER"));
        // No session bus: the environment's own server already holds the sound server's bus name.
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        m_process.setProcessEnvironment(environment);
        m_process.setProgram(QStringLiteral("pulseaudio"));
        QStringList arguments { QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
            QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disallow-exit"), QStringLiteral("--system=false"),
            QStringLiteral("--log-target=file:") + m_directory.filePath(QStringLiteral("pulse.log")),
            QStringLiteral("--load=module-null-sink sink_name=private_sink"),
            QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=")
                + m_directory.filePath(QStringLiteral("native")) };
        if (options.fallbackSink)
            arguments << QStringLiteral("--load=module-always-sink");
        for (const QString& module : options.extraModules)
            arguments << QStringLiteral("--load=") + module;
        m_process.setArguments(arguments);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start();
        if (!m_process.waitForStarted(5000))
            return;
        m_ready = runUntil([this] { return pactl({ QStringLiteral("info") }, m_address).has_value(); }, 15000);
        if (!m_ready) {
            QFile log(m_directory.filePath(QStringLiteral("pulse.log")));
            log.open(QIODevice::ReadOnly);
            qWarning().noquote() << "private sound server did not start:" << m_process.readAll() << log.readAll();
        }
    }

    QTemporaryDir m_directory;
    QProcess m_process;
    QString m_address;
    bool m_ready = false;
};

// Why a refusing server has no PipeWire twin: pipewire-pulse checks no cookie (its TCP socket admits
// every client), and a socket it marks "rejected" leaves the client waiting instead of refusing it.
inline constexpr const char* noRefusingPipeWireServer
    = "PipeWire's pulse server has no way to refuse a client with an access error";

// A private PulseAudio whose TCP socket on 127.0.0.1 wants a cookie of its own, which no client of the
// test has: a server that refuses access. (PulseAudio only: see noRefusingPipeWireServer.)
class RefusingPulseServer {
public:
    RefusingPulseServer()
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return;
        m_port = probe.serverPort();
        probe.close();
        m_server = std::make_unique<PrivatePulseServer>(QStringList {
            QStringLiteral("module-native-protocol-tcp port=%1 listen=127.0.0.1 auth-anonymous=0 "
                           "auth-cookie-enabled=1 auth-cookie=%2")
                .arg(m_port)
                .arg(m_cookies.filePath(QStringLiteral("cookie"))) });
    }

    bool isReady() const { return m_server && m_server->isReady(); }
    // The refusing TCP address; the server's own unix socket (address()) still admits pactl.
    QString tcpAddress() const { return QStringLiteral("tcp:127.0.0.1:%1").arg(m_port); }
    QString address() const { return m_server ? m_server->address() : QString(); }

private:
    QTemporaryDir m_cookies;
    quint16 m_port = 0;
    std::unique_ptr<PrivatePulseServer> m_server;
};

// A unix socket that accepts connections and never answers: a server that hangs.
class SilentServer {
public:
    SilentServer() { m_listening = m_socket.listen(m_folder.filePath(QStringLiteral("silent"))); }
    bool isListening() const { return m_listening; }
    QString address() const { return QStringLiteral("unix:") + m_folder.filePath(QStringLiteral("silent")); }

private:
    QTemporaryDir m_folder;
    QLocalServer m_socket;
    bool m_listening = false;
};

// The names of the sources that record streams (source outputs) of this server are attached to.
inline QStringList recordedSources(const QString& server = {})
{
    QMap<QString, QString> sourceNames; // index → name
    for (const QString& line : pactlShortList(QStringLiteral("sources"), server))
        sourceNames.insert(line.section(QLatin1Char('\t'), 0, 0), line.section(QLatin1Char('\t'), 1, 1));
    QStringList result;
    for (const QString& line : pactlShortList(QStringLiteral("source-outputs"), server))
        result << sourceNames.value(line.section(QLatin1Char('\t'), 1, 1));
    result.sort();
    return result;
}

// Kills every record stream (source output) on the server, as the server does when it drops a client's
// stream; returns how many it killed, or -1 when the server could not be reached. pactl has no command
// for it, so this is a libpulse client of its own.
inline int killSourceOutputs(const QString& server = {})
{
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "capture test");
    const QByteArray address = server.toUtf8();
    int killed = -1;
    // Each step is bounded in time, not in turns: a busy server may take a while to answer.
    auto iterateWhile = [&](const std::function<bool()>& busy) {
        QElapsedTimer timer;
        timer.start();
        while (busy() && timer.elapsed() < 10000) {
            pa_mainloop_iterate(loop, 0, nullptr);
            QThread::msleep(2);
        }
    };
    if (pa_context_connect(context, address.isEmpty() ? nullptr : address.constData(), PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        iterateWhile([&] { return pa_context_get_state(context) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(pa_context_get_state(context)); });
        if (pa_context_get_state(context) == PA_CONTEXT_READY) {
            std::vector<uint32_t> indexes;
            pa_operation* list = pa_context_get_source_output_info_list(context,
                [](pa_context*, const pa_source_output_info* info, int eol, void* userdata) {
                    if (eol == 0)
                        static_cast<std::vector<uint32_t>*>(userdata)->push_back(info->index);
                },
                &indexes);
            iterateWhile([&] { return pa_operation_get_state(list) == PA_OPERATION_RUNNING; });
            pa_operation_unref(list);
            killed = 0;
            for (uint32_t index : indexes) {
                pa_operation* kill = pa_context_kill_source_output(context, index, nullptr, nullptr);
                iterateWhile([&] { return pa_operation_get_state(kill) == PA_OPERATION_RUNNING; });
                pa_operation_unref(kill);
                ++killed;
            }
        }
        pa_context_disconnect(context);
    }
    pa_context_unref(context);
    pa_mainloop_free(loop);
    return killed;
}

// Threads of this process.
inline int threadCount()
{
    return static_cast<int>(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

} // namespace sonvela::test::capture
