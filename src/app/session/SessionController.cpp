/*
 * Holds the session controller's setup and its small helpers. The constructor fills every unset
 * test seam with its real default and subscribes to the model's republish requests. The helpers
 * read the clocks through those seams, name the target language, bring the panel forward and turn
 * a thrown error into the text the user sees.
 */
#include "app/session/SessionController.h"

#include "app/model/AppModel.h"
#include "core/async/MainThread.h"
#include "core/account/AccountError.h"
#include "core/base/CredentialError.h"
#include "core/base/RawValueEnum.h"
#include "core/base/Uptime.h"
#include "core/history/SubtitleHistoryLibrary.h"
#include "core/session/RealtimeProviderError.h"
#include "core/session/SourceLanguage.h"
#include "core/session/TargetLanguage.h"
#include "core/session/TranslationFailure.h"

#include <cstdio>

namespace sonvela {

SessionController::SessionController(AppModel* model, Options options, QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_options(std::move(options))
{
    // Every helper below dereferences m_model, so the check comes before any of them can run.
    SONVELA_CHECK(model != nullptr, "the session controller needs a model");
    if (!m_options.now)
        m_options.now = [] { return QDateTime::currentDateTimeUtc(); };
    if (!m_options.uptime)
        m_options.uptime = [] { return systemUptime(); };
    if (!m_options.sleep)
        m_options.sleep = [](double seconds, CancellationToken token) {
            // Waits on the boot clock, so a wait keeps counting while the computer sleeps.
            return sleepFor(seconds, std::move(token), WaitClock::boot);
        };
    if (!m_options.printLine)
        m_options.printLine = [](const QString& line) {
            // Adds the newline and flushes after each write, so each report line shows at once
            // even when output is piped.
            const QByteArray bytes = line.toUtf8() + '\n';
            std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
            std::fflush(stdout);
        };
    // A new font size, row count or panel place changes how the rows break.
    connect(model, &AppModel::publishSubtitlesRequested, this, &SessionController::publishSubtitles);
}

SessionController::~SessionController() = default;

QDateTime SessionController::now() const
{
    return m_options.now();
}

double SessionController::nowSeconds() const
{
    // Milliseconds over 1000 keep the fraction: 1 500 ms since the epoch gives 1.5.
    return static_cast<double>(m_options.now().toMSecsSinceEpoch()) / 1000.0;
}

double SessionController::uptime() const
{
    return m_options.uptime();
}

QCoro::Task<WaitOutcome> SessionController::sleep(double seconds, CancellationToken token) const
{
    return m_options.sleep(seconds, std::move(token));
}

QString SessionController::targetLanguageName() const
{
    // The target's raw code is parsed as a source language to reuse that enum's display names. A
    // code with no such source language is shown as the bare code.
    const QString code = rawValue(m_model->effectiveTargetLanguage());
    if (const std::optional<SourceLanguage> language = fromRawValue<SourceLanguage>(code))
        return displayName(*language);
    return code;
}

void SessionController::orderPanelFront()
{
    // Nothing happens when the model has no panel.
    if (SubtitlePanelControl* panel = m_model->overlay())
        panel->orderFront();
}

QString SessionController::describeError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const RealtimeProviderError& providerError) {
        return providerError.description();
    } catch (const TranslationFailure& failure) {
        return failure.description();
    } catch (const AccountError& accountError) {
        return accountError.description();
    } catch (const CredentialError& credentialError) {
        return credentialError.errorDescription();
    } catch (const std::exception& exception) {
        return QString::fromUtf8(exception.what());
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}

} // namespace sonvela
