#pragma once

#include "app/model/AppModel.h"
#include "app/session/SessionController.h"
#include "core/history/SubtitleHistoryLibrary.h"
#include "support/core/EventLoop.h"
#include "support/display/RecordingSubtitlePanel.h"
#include "support/model/ModelHarness.h"
#include "support/session/ScriptedAccount.h"
#include "support/session/ScriptedCapture.h"
#include "support/session/ScriptedProvider.h"
#include "support/session/SteppedSleeper.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace sonvela::test {

// The trace rows of one event.
inline std::vector<QJsonObject> rowsOf(const std::vector<QJsonObject>& rows, const QString& event)
{
    std::vector<QJsonObject> result;
    for (const QJsonObject& row : rows) {
        if (row.value(QStringLiteral("event")).toString() == event)
            result.push_back(row);
    }
    return result;
}
inline std::vector<QJsonObject> rowsOf(const std::vector<QJsonObject>& rows, const char* event)
{
    return rowsOf(rows, QString::fromUtf8(event));
}

// A sentence event of the provider: source text "hello " + id, 100 to 900 ms.
inline TranslationEvent sentence(const QString& id, const QString& target, bool isFinal)
{
    TranslationSentence s;
    s.id = id;
    s.sourceText = QStringLiteral("hello ") + id;
    s.targetText = target;
    s.startTime = 100;
    s.endTime = 900;
    s.isFinal = isFinal;
    return TranslationEvent::makeSentence(s);
}

// A model with a session controller over scripted captures, providers and account, a trace file, a
// health log and a subtitle history in a temporary folder.
class SessionHarness {
public:
    // `adjust` may change the controller's options (seams of a test) before the controller is made, and
    // `adjustModel` the model's options before the model is made.
    explicit SessionHarness(RealtimeProviderID provider = RealtimeProviderID::sonvela,
        const std::function<void(SessionController::Options&)>& adjust = {},
        const std::function<void(AppModel::Options&)>& adjustModel = {})
    {
        AppModel::Options modelOptions;
        modelOptions.preferences = models.openStore();
        modelOptions.sourceProbe = models.probe;
        modelOptions.typesetter = std::make_shared<DeterministicTypesetter>();
        modelOptions.accountTokenStore = models.tokenStore;
        modelOptions.account = models.account;
        modelOptions.captureFactory = [this] {
            auto capture = std::make_shared<ScriptedCapture>();
            if (prepareCapture)
                prepareCapture(*capture);
            captures.push_back(capture);
            return capture;
        };
        modelOptions.providerFactory = [this](RealtimeProviderID id, const QString&) {
            auto provider = std::make_shared<ScriptedProvider>(id);
            if (prepareProvider)
                prepareProvider(*provider);
            providers.push_back(provider);
            return provider;
        };
        // The model makes its panel on first need (prepareOverlay); the test then reads its calls.
        modelOptions.panelFactory = [this](AppModel&) {
            auto made = std::make_unique<RecordingSubtitlePanel>();
            panel = made.get();
            return made;
        };
        if (adjustModel)
            adjustModel(modelOptions);
        model = std::make_unique<AppModel>(std::move(modelOptions));
        model->setAccountRestoring(false);
        model->setProvider(provider);
        runUntil([this] { return !model->credentialsLoading(); }, 2000);

        qputenv(DiagnosticTrace::environmentVariable, tracePath().toUtf8());
        trace = DiagnosticTrace::fromEnvironment();
        qunsetenv(DiagnosticTrace::environmentVariable);
        history = std::make_unique<SubtitleHistoryLibrary>(m_directory.filePath(QStringLiteral("history")));
        history->switchOwner(QStringLiteral("owner"));

        SessionController::Options options;
        options.account = account;
        options.history = history.get();
        healthLog = std::make_shared<HealthDiagnosticLog>(healthDirectory(), HealthDiagnosticLog::Limits::application());
        options.healthLog = healthLog;
        options.trace = trace;
        options.now = [this] { return clock; };
        options.uptime = [this] { return uptime; };
        options.sleep = [this](double seconds, CancellationToken token) { return sleeper.sleep(seconds, std::move(token)); };
        if (adjust)
            adjust(options);
        controller = std::make_unique<SessionController>(model.get(), std::move(options));
    }

    ~SessionHarness()
    {
        controller.reset();
        model.reset();
    }

    QString tracePath() const { return m_directory.filePath(QStringLiteral("trace.jsonl")); }
    QString healthDirectory() const { return m_directory.filePath(QStringLiteral("health")); }

    // Runs a start or a stop to its end.
    void run(QCoro::Task<void> task)
    {
        bool finished = false;
        auto body = [&finished](QCoro::Task<void> inner) -> QCoro::Task<void> {
            co_await std::move(inner);
            finished = true;
        };
        auto outer = body(std::move(task));
        runUntil([&finished] { return finished; }, 10000);
    }
    void start() { run(controller->start()); }
    void stop() { run(controller->stop()); }

    // Moves the wall clock, the uptime and the supervision sleeps forward by `seconds`, waking each sleep
    // at its own deadline in turn (so a 250 ms tick runs once per quarter second of stepped time).
    void advance(double seconds)
    {
        const double target = sleeper.elapsed() + seconds;
        while (const std::optional<double> next = sleeper.nextDeadline(target))
            stepTo(*next);
        stepTo(target);
    }

    // The trace rows written so far, once the trace has written everything queued.
    std::vector<QJsonObject> traceRows()
    {
        std::vector<QJsonObject> rows;
        run(trace->flush());
        QFile file(tracePath());
        if (!file.open(QIODevice::ReadOnly))
            return rows;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (!line.isEmpty())
                rows.push_back(QJsonDocument::fromJson(line).object());
        }
        return rows;
    }
    QStringList traceEvents()
    {
        QStringList names;
        for (const QJsonObject& row : traceRows())
            names.append(row.value(QStringLiteral("event")).toString());
        return names;
    }

    // The samples of the health rows written so far.
    std::vector<QJsonObject> healthRows()
    {
        std::vector<QJsonObject> rows;
        run(healthLog->flush());
        const QDir directory(healthDirectory());
        for (const QString& name : directory.entryList({ QStringLiteral("*.jsonl") }, QDir::Files, QDir::Name)) {
            QFile file(directory.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray& line : file.readAll().split('\n')) {
                if (!line.isEmpty())
                    rows.push_back(QJsonDocument::fromJson(line).object().value(QStringLiteral("sample")).toObject());
            }
        }
        return rows;
    }

    // A packet of `bytes` bytes of a square wave at the given level, delivered by the newest capture and
    // routed on the main thread.
    void deliver(qsizetype bytes, double level)
    {
        QByteArray pcm(bytes, '\0');
        const auto sample = static_cast<qint16>(level * 32767.0);
        for (qsizetype i = 0; i + 1 < bytes; i += 2) {
            const qint16 value = (i / 2) % 2 == 0 ? sample : static_cast<qint16>(-sample);
            pcm[i] = static_cast<char>(value & 0xff);
            pcm[i + 1] = static_cast<char>((value >> 8) & 0xff);
        }
        const qint64 before = model->session().packetCount;
        if (!captures.empty() && captures.back()->deliver(pcm, level, uptime))
            runUntil([this, before] { return model->session().packetCount > before || !model->running(); }, 2000);
    }

    ModelHarness models;
    SteppedSleeper sleeper;
    std::shared_ptr<ScriptedAccount> account = std::make_shared<ScriptedAccount>();
    std::function<void(ScriptedCapture&)> prepareCapture;
    std::function<void(ScriptedProvider&)> prepareProvider;
    std::vector<std::shared_ptr<ScriptedCapture>> captures;
    std::vector<std::shared_ptr<ScriptedProvider>> providers;
    QDateTime clock = QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC);
    double uptime = 1000.0;
    std::shared_ptr<DiagnosticTrace> trace;
    std::shared_ptr<HealthDiagnosticLog> healthLog;
    std::unique_ptr<AppModel> model;
    // The model's subtitle panel once it made one; owned by the model.
    RecordingSubtitlePanel* panel = nullptr;
    std::unique_ptr<SubtitleHistoryLibrary> history;
    std::unique_ptr<SessionController> controller;

private:
    void stepTo(double to)
    {
        const double delta = to - sleeper.elapsed();
        clock = clock.addMSecs(static_cast<qint64>(std::llround(delta * 1000.0)));
        uptime += delta;
        sleeper.wakeDue(to);
    }

    QTemporaryDir m_directory;
};

} // namespace sonvela::test
