/*
 * Runs one early preview. start checks that the language, speech model and translation pair are
 * available on the device and translates a warm-up phrase; it then commits the run's state and
 * spawns readResults before starting the analyzer. appendAudio feeds PCM into the committed input.
 * readResults takes the first volatile phrase, passes it and its Chinese translation to the
 * caller's callbacks, and ends. cancel bumps m_generation and tears the run down, and every later
 * step compares the generation captured at its start with the current one.
 */
#include "core/ondevice/EarlyChinesePreview.h"

#include "core/async/MainThread.h"
#include "core/base/TextMeasures.h"
#include "core/ondevice/OnDeviceEngineError.h"
#include "core/ondevice/PreviewError.h"
#include "core/ondevice/SpeechAnalyzerWindDown.h"

#include <QPointer>

#include <functional>
#include <utility>

namespace sonvela {

EarlyChinesePreview::EarlyChinesePreview(std::shared_ptr<OnDeviceSpeechEngine> speech,
    std::shared_ptr<OnDeviceTranslationEngine> translation, QObject* parent)
    : QObject(parent)
    , m_speech(std::move(speech))
    , m_translation(std::move(translation))
{
}

// Only English, Japanese and Korean get a locale and a warm-up phrase; any other language yields
// none, which start turns into an unsupported error.
std::optional<EarlyChinesePreview::LanguageSetup> EarlyChinesePreview::setup(SourceLanguage language)
{
    switch (language) {
    case SourceLanguage::english:
        return LanguageSetup { QStringLiteral("en-US"), QStringLiteral("Hello.") };
    case SourceLanguage::japanese:
        return LanguageSetup { QStringLiteral("ja-JP"), QStringLiteral("こんにちは。") };
    case SourceLanguage::korean:
        return LanguageSetup { QStringLiteral("ko-KR"), QStringLiteral("안녕하세요.") };
    default:
        return std::nullopt;
    }
}

QCoro::Task<void> EarlyChinesePreview::start(SourceLanguage language, std::function<void(QString)> onSource,
    std::function<void(QString)> onTarget, std::function<void(QString)> onFailure)
{
    assertMainThread();
    // Ending any earlier run also gives this run a fresh generation, which the next line captures.
    cancel();
    const int64_t runGeneration = m_generation;
    // The object may be destroyed while a step waits: after every wait, a vanished object ends the start
    // quietly, like a cancelled one.
    QPointer<EarlyChinesePreview> self(this);
    // A std::function, not a lambda: the coroutine's frame (a type with linkage) holds it.
    const std::function<bool()> current = [&] { return self && self->m_generation == runGeneration; };

    const std::optional<LanguageSetup> chosen = setup(language);
    if (!chosen)
        throw PreviewError(PreviewError::Kind::unsupported);
    auto speech = m_speech;
    auto translation = m_translation;
    if (!speech->isTranscriberAvailable())
        throw PreviewError(PreviewError::Kind::unsupported);
    const std::optional<QString> locale = co_await speech->supportedLocale(chosen->locale);
    if (!locale)
        throw PreviewError(PreviewError::Kind::unsupported);
    auto transcriber = speech->makeTranscriber(*locale, SpeechTranscriber::Attribute::audioTimeRange);
    if (!(co_await speech->isInstalled(transcriber)))
        throw PreviewError(PreviewError::Kind::speechAssetMissing);
    const QString source = rawValue(language);
    if (!(co_await translation->isInstalled(source, targetLanguage)))
        throw PreviewError(PreviewError::Kind::translationAssetMissing);
    auto session = translation->makeSession(source, targetLanguage);
    co_await session->prepareTranslation();
    // The translation of the warm-up phrase is discarded; it only runs the session once before any
    // audio is taken.
    co_await session->translate(chosen->warmUpText, CancellationToken());
    if (!current())
        co_return;

    // A named list: g++ 12 cannot keep a braced list's array alive across a suspension.
    std::vector<std::shared_ptr<SpeechTranscriber>> modules;
    modules.push_back(transcriber);
    const std::optional<SpeechAudioFormat> format = co_await speech->bestAvailableAudioFormat(modules);
    if (!format || !format->isCaptureFormat())
        throw PreviewError(PreviewError::Kind::audioFormat);
    if (!current())
        co_return;

    auto input = std::make_shared<SpeechAnalyzerInput>();
    auto analyzer = speech->makeAnalyzer(modules);
    // State is committed only after the last preparation await, so a failed or cancelled
    // preparation leaves the object untouched; from here on, appendAudio accepts audio.
    m_format = format;
    m_continuation = input;
    m_analyzer = analyzer;
    m_didSelectFirstSource = false;

    // The reader gets its own transcriber, session, callbacks and generation, so it needs from the
    // object only the generation check and the first-source flag.
    Run run { runGeneration, transcriber, session, std::move(onSource), std::move(onTarget), std::move(onFailure) };
    m_resultTask = spawnTask(this, [self, run = std::move(run)](CancellationToken token) -> QCoro::Task<void> {
        co_await readResults(self, run, token);
    });

    try {
        // If the analyzer fails to start, the run is cancelled, which stops the spawned reader and
        // closes the input, and the error reaches the caller unchanged.
        co_await analyzer->start(input);
    } catch (...) {
        if (self)
            self->cancel();
        throw;
    }
}

QCoro::Task<void> EarlyChinesePreview::readResults(QPointer<EarlyChinesePreview> preview, Run run, CancellationToken token)
{
    const std::function<bool()> current = [&] { return preview && preview->m_generation == run.generation; };
    while (true) {
        // Items arrive until the stream ends, is cancelled or fails; ended and cancelled end the
        // reader silently.
        SpeechTranscriber::StreamItem item = co_await run.transcriber->nextResult(token);
        if (item.kind == SpeechTranscriber::StreamItem::Kind::ended
            || item.kind == SpeechTranscriber::StreamItem::Kind::cancelled)
            co_return;
        if (item.kind == SpeechTranscriber::StreamItem::Kind::failed) {
            // A failure is reported only for the live run with an uncancelled token, so cancel
            // never leads to a failure callback.
            if (current() && !token.isCancelled())
                run.onFailure(onDeviceErrorDescription(item.error));
            co_return;
        }
        if (!current())
            co_return;
        // The trimmed text is measured, so " a " counts as one character and is skipped below,
        // while "ab" is taken.
        const QString text = TextMeasures::trimmed(item.result.text());
        // Only a volatile result of at least two characters is taken, and only the first one.
        if (preview->m_didSelectFirstSource || item.result.isFinal || TextMeasures::characterCount(text) < 2)
            continue;
        // Set before onSource and the await, so no later item of this run is taken even if
        // translation fails.
        preview->m_didSelectFirstSource = true;
        run.onSource(text);

        QString translated;
        try {
            translated = co_await run.session->translate(text, token);
        } catch (...) {
            if (current() && !token.isCancelled())
                run.onFailure(onDeviceErrorDescription(std::current_exception()));
            co_return;
        }
        if (current()) {
            const QString target = TextMeasures::trimmed(translated);
            // A blank translation is dropped silently; the reader ends after this one phrase
            // either way.
            if (!target.isEmpty())
                run.onTarget(target);
        }
        co_return;
    }
}

void EarlyChinesePreview::appendAudio(const QByteArray& pcm)
{
    assertMainThread();
    // Audio is ignored until start commits a run, after cancel, and when it is shorter than one
    // 16-bit frame.
    if (!m_format || !m_continuation || pcm.size() < 2)
        return;
    // Whole frames only: an odd last byte is dropped. The capture format is the analyzer's format, so
    // the bytes go in unchanged.
    m_continuation->yield(pcm.left(pcm.size() - pcm.size() % 2));
}

void EarlyChinesePreview::cancel()
{
    assertMainThread();
    // Incrementing first makes every pending step of the old run fail its generation check.
    ++m_generation;
    if (m_continuation) {
        m_continuation->finish();
        m_continuation.reset();
    }
    if (m_resultTask.isValid()) {
        m_resultTask.cancel();
        m_resultTask = TaskHandle();
    }
    m_format.reset();
    m_didSelectFirstSource = false;
    // The analyzer is moved out of the member, leaving it null, and handed to
    // windDownSpeechAnalyzer.
    windDownSpeechAnalyzer(std::exchange(m_analyzer, nullptr));
}

} // namespace sonvela
