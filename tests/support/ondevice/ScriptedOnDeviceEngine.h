/*
 * The test scripts each operation through public fields set before the code under test runs, and
 * it reads the counts, requests, transcribers and analyzers back afterwards. A Gate suspends a
 * coroutine on an AsyncEvent until the test opens it. ScriptedTranscriber queues items and wakes a
 * pending nextResult() through a weakly held event. launch() starts a coroutine and records its
 * end or exception in a shared TaskOutcome that the test polls. The sessions and installations
 * keep raw pointers to their engine, so the engine must outlive them.
 */
#pragma once

// Scripted stand-ins for the system's on-device speech recognition and translation: tests decide what
// each operation answers, hold an operation until they release it, and push transcriber results.

#include "core/async/AsyncWait.h"
#include "core/ondevice/OnDeviceEngineError.h"
#include "core/ondevice/OnDeviceSpeechEngine.h"
#include "core/ondevice/OnDeviceTranslationEngine.h"
#include "core/ondevice/TextLanguageRecognizer.h"

#include <QHash>
#include <QSet>
#include <deque>
#include <memory>

namespace sonvela::test {

// Holds an operation until the test opens it (bounded, so a forgotten gate cannot hang a test).
class Gate {
public:
    void open() { m_event.fire(); }
    QCoro::Task<void> pass(CancellationToken token = CancellationToken())
    {
        // The wait's outcome is discarded, so a 30 s time-out or a cancellation also lets the held
        // operation go on.
        co_await m_event.wait(token, 30.0);
    }

private:
    AsyncEvent m_event;
};

inline QCoro::Task<void> passGate(const std::shared_ptr<Gate>& gate, CancellationToken token = CancellationToken())
{
    // A null gate passes at once, so tests set a gate only for operations they want to hold.
    if (gate)
        co_await gate->pass(token);
}

class ScriptedTranscriber : public SpeechTranscriber {
public:
    ScriptedTranscriber(QString locale, Attribute attribute)
        : m_locale(std::move(locale))
        , m_attribute(attribute)
    {
    }

    QString locale() const override { return m_locale; }
    Attribute attribute() const override { return m_attribute; }

    QCoro::Task<StreamItem> nextResult(CancellationToken token) override
    {
        // Each wait gets a fresh event. enqueue() can fire only the event of a call that is
        // waiting now; with no waiter, the weak pointer has expired and items simply queue.
        while (m_items.empty() && !m_ended) {
            auto wake = std::make_shared<AsyncEvent>();
            m_wake = wake;
            const WaitOutcome outcome = co_await wake->wait(token, 30.0);
            // A cancelled or timed-out wait returns a cancelled item and leaves the queue as it
            // is.
            if (outcome != WaitOutcome::completed)
                co_return StreamItem { StreamItem::Kind::cancelled, {}, {} };
        }
        if (m_items.empty())
            co_return StreamItem { StreamItem::Kind::ended, {}, {} };
        StreamItem item = m_items.front();
        m_items.pop_front();
        // An ended or failed item marks the stream as over. For push, fail, the calls return the
        // result, then failed, then ended from then on.
        if (item.kind != StreamItem::Kind::result)
            m_ended = true;
        co_return item;
    }

    void push(SpeechRecognitionResult result) { enqueue({ StreamItem::Kind::result, std::move(result), {} }); }
    // A volatile result is one run with no confidence and isFinal false.
    void pushVolatile(const QString& text) { push({ { { text, std::nullopt } }, false }); }
    void pushFinal(const QString& text, std::vector<std::optional<double>> confidences)
    {
        SpeechRecognitionResult result;
        result.isFinal = true;
        // Each confidence makes one run, and only the first run carries the text. For example,
        // ("hi", {0.9, 0.5}) gives ("hi", 0.9) and ("", 0.5); with no confidences, one run with no
        // confidence is added below.
        for (std::size_t index = 0; index < confidences.size(); ++index)
            result.runs.push_back({ index == 0 ? text : QString(), confidences[index] });
        if (confidences.empty())
            result.runs.push_back({ text, std::nullopt });
        push(result);
    }
    void end() { enqueue({ StreamItem::Kind::ended, {}, {} }); }
    void fail(const QString& description)
    {
        enqueue({ StreamItem::Kind::failed, {}, std::make_exception_ptr(OnDeviceEngineError(description)) });
    }

private:
    void enqueue(StreamItem item)
    {
        m_items.push_back(std::move(item));
        if (auto wake = m_wake.lock())
            wake->fire();
    }

    QString m_locale;
    Attribute m_attribute;
    std::deque<StreamItem> m_items;
    bool m_ended = false;
    std::weak_ptr<AsyncEvent> m_wake;
};

class ScriptedAnalyzer : public SpeechAnalyzer {
public:
    QCoro::Task<void> start(std::shared_ptr<SpeechAnalyzerInput> input) override
    {
        // The count rises before the scripted error, so failed starts are counted too.
        ++startCount;
        if (startError)
            throw OnDeviceEngineError(*startError);
        // The callbacks record every buffer the input delivers and whether it finished. They
        // capture `this`, so the analyzer must outlive the input.
        input->attach([this](const QByteArray& buffer) { buffers.push_back(buffer); }, [this] { inputFinished = true; });
        co_return;
    }
    QCoro::Task<void> finalizeAndFinishThroughEndOfInput() override
    {
        ++finalizeCount;
        if (finalizeError)
            throw OnDeviceEngineError(*finalizeError);
        if (onFinalize)
            onFinalize();
        co_return;
    }
    QCoro::Task<void> cancelAndFinishNow() override
    {
        ++cancelCount;
        co_return;
    }

    std::optional<QString> startError;
    std::optional<QString> finalizeError;
    std::function<void()> onFinalize;
    std::vector<QByteArray> buffers;
    bool inputFinished = false;
    int startCount = 0;
    int finalizeCount = 0;
    int cancelCount = 0;
};

class ScriptedSpeechEngine : public OnDeviceSpeechEngine {
public:
    class Installation : public AssetInstallation {
    public:
        explicit Installation(ScriptedSpeechEngine* engine)
            : m_engine(engine)
        {
        }
        QCoro::Task<void> downloadAndInstall() override
        {
            ScriptedSpeechEngine* engine = m_engine;
            // The count rises before the gate, so a test can see an installation in progress while
            // it is held.
            ++engine->installCount;
            co_await passGate(engine->installGate);
            if (engine->installError)
                throw OnDeviceEngineError(*engine->installError);
            engine->modelsInstalled = true;
        }

    private:
        ScriptedSpeechEngine* m_engine;
    };

    bool isTranscriberAvailable() const override { return available; }
    QCoro::Task<std::optional<QString>> supportedLocale(QString identifier) override
    {
        co_await passGate(localeGate);
        if (unsupportedLocales.contains(identifier))
            co_return std::nullopt;
        co_return identifier;
    }
    std::shared_ptr<SpeechTranscriber> makeTranscriber(QString locale, SpeechTranscriber::Attribute attribute) override
    {
        auto transcriber = std::make_shared<ScriptedTranscriber>(locale, attribute);
        transcribers.push_back(transcriber);
        return transcriber;
    }
    QCoro::Task<bool> isInstalled(std::shared_ptr<SpeechTranscriber>) override { co_return modelsInstalled; }
    QCoro::Task<std::shared_ptr<AssetInstallation>> installationRequest(std::shared_ptr<SpeechTranscriber>) override
    {
        ++installationRequests;
        // An empty pointer signals that nothing needs installing.
        if (modelsInstalled)
            co_return std::shared_ptr<AssetInstallation>();
        co_return std::make_shared<Installation>(this);
    }
    QCoro::Task<std::optional<SpeechAudioFormat>> bestAvailableAudioFormat(std::vector<std::shared_ptr<SpeechTranscriber>>) override
    {
        co_await passGate(formatGate);
        co_return format;
    }
    std::shared_ptr<SpeechAnalyzer> makeAnalyzer(std::vector<std::shared_ptr<SpeechTranscriber>>) override
    {
        auto analyzer = std::make_shared<ScriptedAnalyzer>();
        // The error is copied when the analyzer is made, so changing the engine's field later
        // affects only analyzers made after it.
        analyzer->startError = analyzerStartError;
        analyzers.push_back(analyzer);
        return analyzer;
    }

    // The transcriber made most recently for a locale.
    std::shared_ptr<ScriptedTranscriber> transcriber(const QString& locale) const
    {
        // Searching from the back returns the newest transcriber when several were made for one
        // locale.
        for (auto it = transcribers.rbegin(); it != transcribers.rend(); ++it) {
            if ((*it)->locale() == locale)
                return *it;
        }
        return nullptr;
    }

    bool available = true;
    QSet<QString> unsupportedLocales;
    bool modelsInstalled = true;
    std::optional<QString> installError;
    std::optional<SpeechAudioFormat> format = SpeechAudioFormat { 16000.0, 1, true };
    std::optional<QString> analyzerStartError;
    std::shared_ptr<Gate> localeGate;
    std::shared_ptr<Gate> formatGate;
    std::shared_ptr<Gate> installGate;
    int installCount = 0;
    int installationRequests = 0;
    std::vector<std::shared_ptr<ScriptedTranscriber>> transcribers;
    std::vector<std::shared_ptr<ScriptedAnalyzer>> analyzers;
};

class ScriptedTranslationEngine : public OnDeviceTranslationEngine {
public:
    class ScriptedSession : public Session {
    public:
        explicit ScriptedSession(ScriptedTranslationEngine* engine)
            : m_engine(engine)
        {
        }
        QCoro::Task<void> prepareTranslation() override
        {
            if (m_engine->prepareError)
                throw OnDeviceEngineError(*m_engine->prepareError);
            co_return;
        }
        QCoro::Task<QString> translate(QString text, CancellationToken token) override
        {
            ScriptedTranslationEngine* engine = m_engine;
            // The text is recorded before the gate, so a held translation is already visible in
            // `requests`.
            engine->requests.push_back(text);
            // QHash::value gives a null pointer for texts without a gate, and passGate lets those
            // through at once.
            std::shared_ptr<Gate> gate = engine->translationGates.value(text);
            co_await passGate(gate, token);
            if (engine->translationErrors.contains(text))
                throw OnDeviceEngineError(engine->translationErrors.value(text));
            // Texts with no scripted translation all get the same fixed default answer.
            co_return engine->translations.value(text, QStringLiteral("译文"));
        }

    private:
        ScriptedTranslationEngine* m_engine;
    };

    QCoro::Task<bool> isInstalled(QString source, QString target) override
    {
        // Each query is recorded, including repeated ones.
        pairs.push_back({ source, target });
        co_return installed;
    }
    std::shared_ptr<Session> makeSession(QString, QString) override { return std::make_shared<ScriptedSession>(this); }

    bool installed = true;
    std::optional<QString> prepareError;
    QHash<QString, QString> translations;
    QHash<QString, QString> translationErrors;
    QHash<QString, std::shared_ptr<Gate>> translationGates;
    std::vector<QString> requests;
    std::vector<std::pair<QString, QString>> pairs;
};

// Answers every text with the same hypotheses.
class FixedLanguageRecognizer : public TextLanguageRecognizer {
public:
    std::vector<Hypothesis> answer;
    mutable std::vector<QString> texts;

    std::vector<Hypothesis> hypotheses(const QString& text, int maximum) const override
    {
        texts.push_back(text);
        std::vector<Hypothesis> result = answer;
        // The answer is cut to `maximum` hypotheses, keeping their order.
        if (static_cast<int>(result.size()) > maximum)
            result.resize(maximum);
        return result;
    }
};

// Runs an asynchronous operation to its end (or until the time-out) on the event loop.
struct TaskOutcome {
    bool finished = false;
    std::exception_ptr error;
};

inline QCoro::Task<void> recordOutcome(QCoro::Task<void> task, std::shared_ptr<TaskOutcome> outcome)
{
    // Every exception is caught and stored, so `finished` is set whether the task ends normally or
    // by throwing.
    try {
        co_await std::move(task);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->finished = true;
}

inline std::shared_ptr<TaskOutcome> launch(QCoro::Task<void> task)
{
    auto outcome = std::make_shared<TaskOutcome>();
    // The coroutine returned here is not awaited. Its progress shows only in the shared outcome,
    // which stays alive as long as either side holds it.
    recordOutcome(std::move(task), outcome);
    return outcome;
}

} // namespace sonvela::test
