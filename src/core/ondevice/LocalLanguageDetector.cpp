/*
 * Detects whether speech is English, Japanese or Korean by running one transcriber per locale over
 * a single analyzer. prepareAssets installs the models once per process and engine; start awaits
 * it, builds the transcribers, commits the run's state and spawns one readResults per locale
 * before starting the analyzer. appendAudio feeds PCM until analysedFrames frames have gone in,
 * then closes the input and finalizes the analyzer. Each reader accumulates its locale's final
 * texts and best confidence. Once every reader has finished, emitOutcomeIfReady delivers one
 * candidate or an uncertain failure, and m_didEmitOutcome limits each run to one outcome.
 */
#include "core/ondevice/LocalLanguageDetector.h"

#include "core/async/AsyncWait.h"
#include "core/async/MainThread.h"
#include "core/base/TextMeasures.h"
#include "core/ondevice/DetectedLanguage.h"
#include "core/ondevice/DetectorError.h"
#include "core/ondevice/SpeechAnalyzerWindDown.h"

#include <QCoreApplication>
#include <algorithm>
#include <functional>
#include <utility>

namespace sonvela {

// The one asset preparation of the process, for the engine it was made with. Outside the anonymous
// namespace: prepareAssets keeps one across its awaits, in a frame whose type has linkage.
namespace local_language_detection {
// Neither a success flag nor an error means the preparation is still running; a set error means it
// failed.
struct Preparation {
    std::weak_ptr<OnDeviceSpeechEngine> engine;
    AsyncEvent finished;
    bool succeeded = false;
    std::exception_ptr error;
};
} // namespace local_language_detection

namespace {

// A function-local static, created on first use, holding the process's single current preparation.
std::shared_ptr<local_language_detection::Preparation>& sharedPreparation()
{
    static std::shared_ptr<local_language_detection::Preparation> preparation;
    return preparation;
}

// Checks availability, then resolves each locale in order and downloads its model only when the
// engine returns an installation request; the first unsupported locale throws and ends the loop.
QCoro::Task<void> installModels(std::shared_ptr<OnDeviceSpeechEngine> engine)
{
    if (!engine->isTranscriberAvailable())
        throw DetectorError::unavailable();
    for (const LocalLanguageDetector::Locale& locale : LocalLanguageDetector::locales()) {
        const std::optional<QString> supported = co_await engine->supportedLocale(locale.identifier);
        if (!supported)
            throw DetectorError::unsupported(locale.identifier);
        auto transcriber = engine->makeTranscriber(*supported, SpeechTranscriber::Attribute::transcriptionConfidence);
        if (auto request = co_await engine->installationRequest(transcriber))
            co_await request->downloadAndInstall();
    }
}

// Leads are differences of two decimal confidences (0.88 - 0.80 is 0.0799999... in binary floating
// point); a lead within this slack of the threshold counts as reaching it.
constexpr double kConfidenceLeadSlack = 1e-9;

} // namespace

const std::vector<LocalLanguageDetector::Locale>& LocalLanguageDetector::locales()
{
    static const std::vector<Locale> table = {
        { QStringLiteral("en"), QStringLiteral("en-US") },
        { QStringLiteral("ja"), QStringLiteral("ja-JP") },
        { QStringLiteral("ko"), QStringLiteral("ko-KR") },
    };
    return table;
}

LocalLanguageDetector::LocalLanguageDetector(std::shared_ptr<OnDeviceSpeechEngine> engine,
    std::shared_ptr<const TextLanguageRecognizer> recognizer, QObject* parent)
    : QObject(parent)
    , m_engine(std::move(engine))
    , m_recognizer(std::move(recognizer))
{
}

QCoro::Task<void> LocalLanguageDetector::prepareAssets(std::shared_ptr<OnDeviceSpeechEngine> engine)
{
    assertMainThread();
    std::shared_ptr<local_language_detection::Preparation> preparation = sharedPreparation();
    // A preparation whose engine was destroyed locks to null and never matches; a different engine
    // starts a new preparation that replaces the shared one.
    if (preparation && preparation->engine.lock() == engine) {
        // Running, or finished with success (a failed one was cleared): share its result.
        if (!preparation->succeeded && !preparation->error)
            co_await preparation->finished.wait(CancellationToken(), std::nullopt);
        if (preparation->error)
            std::rethrow_exception(preparation->error);
        co_return;
    }

    preparation = std::make_shared<local_language_detection::Preparation>();
    preparation->engine = engine;
    // Published before the first await, so calls with the same engine arriving while models
    // install join this one instead of starting another.
    sharedPreparation() = preparation;
    try {
        co_await installModels(engine);
        preparation->succeeded = true;
    } catch (...) {
        preparation->error = std::current_exception();
        // Cleared only if it is still the shared one, since a call for another engine may have
        // replaced it meanwhile; clearing lets the next call retry.
        if (sharedPreparation() == preparation)
            sharedPreparation().reset();
    }
    preparation->finished.fire();
    if (preparation->error)
        std::rethrow_exception(preparation->error);
}

QCoro::Task<void> LocalLanguageDetector::start(std::function<void(LocalLanguageCandidate)> onCandidate,
    std::function<void(std::exception_ptr)> onFailure)
{
    assertMainThread();
    cancel();
    const int64_t runGeneration = m_generation;
    QPointer<LocalLanguageDetector> self(this);
    // A std::function, not a lambda: the coroutine's frame (a type with linkage) holds it.
    const std::function<bool()> current = [&] { return self && self->m_generation == runGeneration; };
    auto engine = m_engine;

    // A cancel during this wait makes the check below end the start quietly.
    co_await prepareAssets(engine);
    if (!current())
        co_return;

    std::vector<std::pair<QString, std::shared_ptr<SpeechTranscriber>>> transcribers;
    std::vector<std::shared_ptr<SpeechTranscriber>> modules;
    for (const Locale& locale : locales()) {
        const std::optional<QString> supported = co_await engine->supportedLocale(locale.identifier);
        if (!supported)
            throw DetectorError::unsupported(locale.identifier);
        if (!current())
            co_return;
        auto transcriber = engine->makeTranscriber(*supported, SpeechTranscriber::Attribute::transcriptionConfidence);
        if (!current())
            co_return;
        transcribers.emplace_back(locale.code, transcriber);
        modules.push_back(transcriber);
    }

    const std::optional<SpeechAudioFormat> format = co_await engine->bestAvailableAudioFormat(modules);
    if (!format || !format->isCaptureFormat())
        throw DetectorError::incompatibleAudioFormat();
    if (!current())
        co_return;

    auto input = std::make_shared<SpeechAnalyzerInput>();
    auto analyzer = engine->makeAnalyzer(modules);
    // Committed after the last preparation await; the handlers and every accumulation field are
    // reset here for the new run.
    m_audioFormat = format;
    m_analyzer = analyzer;
    m_continuation = input;
    m_accumulated.clear();
    m_finishedLocales.clear();
    m_didEmitOutcome = false;
    m_inputClosed = false;
    m_sampledFrames = 0;
    m_candidateHandler = std::move(onCandidate);
    m_failureHandler = std::move(onFailure);

    for (const auto& [code, transcriber] : transcribers) {
        m_resultTasks.push_back(spawnTask(this,
            [self, code = code, transcriber = transcriber, runGeneration](CancellationToken token) -> QCoro::Task<void> {
                co_await readResults(self, code, transcriber, runGeneration, token);
            }));
    }

    try {
        // A failed analyzer start cancels the run, which stops the readers and closes the input,
        // and the error reaches the caller unchanged.
        co_await analyzer->start(input);
    } catch (...) {
        if (self)
            self->cancel();
        throw;
    }
}

QCoro::Task<void> LocalLanguageDetector::readResults(QPointer<LocalLanguageDetector> detector, QString code,
    std::shared_ptr<SpeechTranscriber> transcriber, int64_t runGeneration, CancellationToken token)
{
    // Checked at the top of each loop turn and after each await, so a reader of a cancelled or
    // destroyed detector stops touching it.
    const std::function<bool()> current = [&] { return detector && detector->m_generation == runGeneration; };
    while (true) {
        if (!current())
            break;
        SpeechTranscriber::StreamItem item = co_await transcriber->nextResult(token);
        if (item.kind == SpeechTranscriber::StreamItem::Kind::ended
            || item.kind == SpeechTranscriber::StreamItem::Kind::cancelled)
            break;
        if (item.kind == SpeechTranscriber::StreamItem::Kind::failed) {
            // A stream failure becomes the run's outcome only if nothing was emitted yet and the
            // run is live and not cancelled.
            if (!token.isCancelled() && current() && !detector->m_didEmitOutcome) {
                detector->m_didEmitOutcome = true;
                detector->reportFailure(item.error);
            }
            break;
        }
        if (!current())
            break;
        const SpeechRecognitionResult& result = item.result;
        if (!result.isFinal)
            continue;
        const QString text = result.text();
        if (TextMeasures::trimmed(text).isEmpty())
            continue;
        // The plain mean of the runs' confidences: each run counts once, whatever its length.
        double sum = 0;
        int count = 0;
        // For example, runs with confidences 0.9 and 0.7 and one without give (0.9 + 0.7) / 2 =
        // 0.8.
        for (const SpeechRecognitionResult::Run& run : result.runs) {
            if (run.confidence) {
                sum += *run.confidence;
                ++count;
            }
        }
        // A result with no run confidence is dropped entirely, text included.
        if (count == 0)
            continue;
        const double confidence = sum / count;
        auto& entries = detector->m_accumulated;
        // A linear search over at most three entries; a locale gets its entry on its first counted
        // result.
        auto entry = std::find_if(entries.begin(), entries.end(), [&](const auto& pair) { return pair.first == code; });
        if (entry == entries.end()) {
            entries.emplace_back(code, Accumulated {});
            entry = std::prev(entries.end());
        }
        // Texts are appended with no separator, while the confidence keeps the maximum across
        // results, not an average.
        entry->second.text += text;
        entry->second.bestConfidence = std::max(entry->second.bestConfidence, confidence);
    }
    // A reader ending by end of stream, cancellation or failure still marks its locale finished
    // while the run is live; the outcome waits for all three.
    if (current()) {
        detector->m_finishedLocales.insert(code);
        detector->emitOutcomeIfReady();
    }
}

void LocalLanguageDetector::emitOutcomeIfReady()
{
    // Returns until all three locales have finished; m_didEmitOutcome prevents a second outcome
    // after a stream failure or an earlier emit.
    if (m_didEmitOutcome || m_finishedLocales.size() < static_cast<qsizetype>(locales().size()))
        return;
    std::vector<LocalLanguageCandidate> candidates;
    for (const auto& [code, accumulated] : m_accumulated)
        candidates.push_back({ code, accumulated.text, accumulated.bestConfidence, true });
    // Stable, so equal confidences keep the order in which the languages first produced text.
    std::stable_sort(candidates.begin(), candidates.end(),
        [](const auto& a, const auto& b) { return a.confidence > b.confidence; });

    if (!candidates.empty()) {
        const LocalLanguageCandidate& winner = candidates.front();
        // With 0.88 and 0.80 the lead is about 0.0799999, which the slack lifts past 0.08; a lone
        // candidate's lead is its whole confidence.
        const double lead = candidates.size() > 1 ? winner.confidence - candidates[1].confidence : winner.confidence;
        const DetectedLanguage verdict = DetectedLanguage::classify(winner.text, *m_recognizer);
        // All four must hold: confidence at least 0.8, lead at least 0.08, and the text classified
        // as detected with the same code as the winning transcriber.
        if (winner.confidence >= minimumConfidence && lead + kConfidenceLeadSlack >= minimumLead
            && verdict.kind == DetectedLanguage::Kind::detected && verdict.code == winner.code) {
            m_didEmitOutcome = true;
            // The handler may cancel this detector: call a copy.
            auto handler = m_candidateHandler;
            if (handler)
                handler(winner);
            return;
        }
    }
    if (!m_didEmitOutcome) {
        m_didEmitOutcome = true;
        reportFailure(std::make_exception_ptr(DetectorError::uncertain()));
    }
}

void LocalLanguageDetector::reportFailure(std::exception_ptr error)
{
    // Copied for the same reason as the candidate handler: the handler may call cancel, which
    // clears the member.
    auto handler = m_failureHandler;
    if (handler)
        handler(std::move(error));
}

void LocalLanguageDetector::appendAudio(const QByteArray& pcm)
{
    assertMainThread();
    if (!m_audioFormat || !m_continuation || m_inputClosed || pcm.size() < 2)
        return;
    // Two bytes per frame: 3201 bytes give 1600 frames, and 3200 bytes are passed on with the odd
    // byte dropped.
    const qsizetype frames = pcm.size() / 2;
    m_continuation->yield(pcm.left(frames * 2));
    m_sampledFrames += frames;
    // Once analysedFrames (64000, 4 s at 16 kHz) have gone in, the input closes; the chunk that
    // crosses the limit still goes in whole.
    if (m_sampledFrames < analysedFrames)
        return;
    m_inputClosed = true;
    m_continuation->finish();
    if (m_analyzer) {
        QPointer<LocalLanguageDetector> self(this);
        const int64_t runGeneration = m_generation;
        auto analyzer = m_analyzer;
        // The finalize task is parented to the application rather than the detector, and its error
        // is reported only if the same run is still live.
        spawnTask(QCoreApplication::instance(), [self, runGeneration, analyzer](CancellationToken) -> QCoro::Task<void> {
            try {
                co_await analyzer->finalizeAndFinishThroughEndOfInput();
            } catch (...) {
                if (self && self->m_generation == runGeneration)
                    self->reportFailure(std::current_exception());
            }
        });
    }
}

void LocalLanguageDetector::cancel()
{
    assertMainThread();
    ++m_generation;
    if (m_continuation) {
        m_continuation->finish();
        m_continuation.reset();
    }
    for (TaskHandle& task : m_resultTasks)
        task.cancel();
    m_resultTasks.clear();
    m_audioFormat.reset();
    m_accumulated.clear();
    m_finishedLocales.clear();
    m_didEmitOutcome = false;
    m_inputClosed = false;
    m_sampledFrames = 0;
    // Handlers are dropped so no callback of an old run can reach its caller.
    m_candidateHandler = nullptr;
    m_failureHandler = nullptr;
    windDownSpeechAnalyzer(std::exchange(m_analyzer, nullptr));
}

} // namespace sonvela
