/*
 * Runs the live acceptance check against the signed-in account. It creates a private output
 * directory and requires the client's base URL to be the public origin before anything else. It
 * then restores the account, decodes the recording's PCM and streams the same slices through each
 * tier in turn with streamTier. streamTier compares the balance before and after its tier. A
 * second, fresh client then restores from the keyring and must show the starting email and grant,
 * with used time grown by exactly two tiers' worth. Only after that are the JSON report written
 * atomically and the pass line printed; every failed check throws AccountError with its sentence.
 */
#include "validation/account/PublicClientValidation.h"

#include "core/account/AccountClient.h"
#include "core/account/AccountError.h"
#include "core/async/AsyncWait.h"
#include "core/providers/relay/SonvelaBackendProvider.h"
#include "core/session/RealtimeProviderCallbacks.h"
#include "core/session/RealtimeProviderConfiguration.h"
#include "core/session/TranslationEvent.h"
#include "platform/secrets/AccountKeychain.h"
#include "validation/account/PublicClientAudioFixture.h"
#include "validation/harness/ValidationFailure.h"
#include "validation/harness/ValidationPause.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace sonvela {

namespace {

// The exact debit each tier must cause: 100 slices of 3200 bytes, each 1600 samples at 16 kHz, so
// 100 × 100 ms.
constexpr qint64 tierAudioMs = 10000;
// The pause after each slice, so audio goes out at real-time pace; it is also the polling step of
// the later waits.
constexpr double sliceSeconds = 0.1;
// Seconds allowed for the first final subtitle after the last slice, for the provider's queue to
// drain on stop, and for the closed event.
constexpr double firstFinalWaitSeconds = 8.0;
constexpr double drainLimitSeconds = 8.0;
constexpr double endWaitSeconds = 15.0;
// Streamed in this order; run's balance check expects 2 × tierAudioMs, so it is tied to this array
// holding two tiers.
const std::array<QString, 2> tiers = { QStringLiteral("standard"), QStringLiteral("advanced") };

[[noreturn]] void failWith(const QString& sentence)
{
    // Every failed check in this file goes through here, so the sentence becomes the
    // AccountError's message.
    throw AccountError::message(sentence);
}

// One line on standard output, as one write after stdio has been flushed.
void printLine(const QString& text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    // Flushes all stdio streams first, so text still buffered by stdio cannot appear after this
    // raw write.
    std::fflush(nullptr);
    qsizetype done = 0;
    while (done < bytes.size()) {
        // Retries on EINTR and continues after partial writes; a zero-byte write or any other
        // error drops the rest of the line silently.
        const ssize_t written = ::write(STDOUT_FILENO, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        done += written;
    }
}

// Creates the directory and its missing parents; the folders made here are readable by the user alone.
QString createPrivateDirectory(const QString& path)
{
    // Builds each prefix of the cleaned absolute path from the root and creates it in turn. For
    // example, "out/run" under /home/u tries /home, /home/u, /home/u/out and then /home/u/out/run.
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    for (const QString& part : parts) {
        current += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(current);
        // Directories that already exist keep their own modes; only the ones created here get
        // 0700, further narrowed by the umask.
        if (::mkdir(native.constData(), 0700) == 0)
            continue;
        // Saved before stat runs, because stat can overwrite errno.
        const int error = errno;
        struct stat status {};
        // An existing entry is accepted only when stat confirms it is a directory; anything else
        // fails with ENOTDIR.
        if (error != EEXIST || ::stat(native.constData(), &status) != 0)
            throw ValidationFailure::systemError(error);
        if (!S_ISDIR(status.st_mode))
            throw ValidationFailure::systemError(ENOTDIR);
    }
    return absolute;
}

// Replaces the file atomically: the bytes go to a new file of the directory that only the user can read,
// which then takes the file's name.
void writeAtomically(const QString& directory, const QString& name, const QByteArray& bytes)
{
    const QByteArray target = QFile::encodeName(directory + QLatin1Char('/') + name);
    // A hidden ".name.<uuid>" sibling in the same directory, so the rename stays on one filesystem
    // and a stale scratch file never clashes.
    const QByteArray scratch = QFile::encodeName(directory + QStringLiteral("/.") + name + QLatin1Char('.')
        + QUuid::createUuid().toString(QUuid::WithoutBraces));
    // O_EXCL and O_NOFOLLOW make the open fail rather than reuse an existing entry or follow a
    // link.
    const int fd = ::open(scratch.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw ValidationFailure::systemError(errno);
    qsizetype done = 0;
    int failure = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            failure = errno;
            break;
        }
        done += count;
    }
    // Syncs the contents before the rename, so the name never points at unwritten bytes.
    if (failure == 0 && ::fsync(fd) != 0)
        failure = errno;
    // An EINTR from close is not counted as a failure.
    if (::close(fd) != 0 && failure == 0 && errno != EINTR)
        failure = errno;
    if (failure == 0 && ::rename(scratch.constData(), target.constData()) != 0)
        failure = errno;
    // On the first failure the scratch file is removed and the target keeps its previous contents.
    if (failure != 0) {
        ::unlink(scratch.constData());
        throw ValidationFailure::systemError(failure);
    }
    // Sets exactly 0600, because the open mode may have been narrowed by the umask.
    if (::chmod(target.constData(), 0600) != 0)
        throw ValidationFailure::systemError(errno);
}

// What the provider reported during one tier. Main thread.
struct TierState {
    int captions = 0;
    int finals = 0;
    bool ended = false;
    std::optional<QString> failure;
};

// Cancels the tier's provider however the tier ends.
struct ProviderCancel {
    SonvelaBackendProvider* provider;
    // Lives in the coroutine frame and is declared after the provider, so it cancels while the
    // provider still exists, whether the tier returns or throws.
    ~ProviderCancel() { provider->cancel(); }
};

QCoro::Task<QJsonObject> streamTier(const PublicClientValidation::Services& services, AccountClient& client,
    const QString& tier, const QByteArray& pcm)
{
    // Refreshes the balance first; the tier needs at least 10,000 ms available before it spends
    // any.
    co_await client.updateMe();
    const std::optional<AccountBalance> before = client.balance();
    if (!before || before->availableMs < tierAudioMs)
        failWith(QStringLiteral("测试额度不足"));

    const std::unique_ptr<SonvelaBackendProvider> provider = services.makeProvider();
    const ProviderCancel cancelling { provider.get() };
    const auto state = std::make_shared<TierState>();
    const QString accessToken = co_await client.validAccessToken();
    RealtimeProviderConfiguration configuration;
    configuration.sourceLanguage = SourceLanguage::automatic;
    configuration.targetLanguage = QStringLiteral("zh");
    configuration.modelID = tier;
    configuration.authentication = RealtimeProviderAuthentication {
        RealtimeProviderAuthentication::Sonvela { accessToken, services.relayServerURL(client) } };
    RealtimeProviderCallbacks callbacks;
    // Closed events mark the stream's end; events of any other kind are ignored.
    callbacks.onEvent = [state](const TranslationEvent& event) {
        if (event.kind() == TranslationEvent::Kind::sentence) {
            ++state->captions;
            if (event.sentence() && event.sentence()->isFinal)
                ++state->finals;
        } else if (event.kind() == TranslationEvent::Kind::closed) {
            state->ended = true;
        }
    };
    callbacks.onFailure = [state](const QString& message) { state->failure = message; };
    co_await provider->connect(std::move(configuration), std::move(callbacks));

    const QString linkFailed = QStringLiteral("公网字幕链路失败");
    for (int index = 0; index < PublicClientAudioFixture::sliceCount; ++index) {
        // A failure reported mid-stream stops sending at the next slice; one reported later is
        // caught by the waits and the final check.
        if (state->failure)
            failWith(linkFailed);
        provider->sendAudio(PublicClientAudioFixture::slice(pcm, index), std::nullopt, std::nullopt);
        co_await validationPause(sliceSeconds, WaitClock::boot);
    }

    // Waits up to 8 s for the first final, polling every 100 ms and leaving early on failure.
    // Missing the deadline is not an error here; it is judged below.
    const QDateTime finalDeadline = QDateTime::currentDateTimeUtc().addMSecs(static_cast<qint64>(firstFinalWaitSeconds * 1000));
    while (state->finals == 0 && !state->failure && QDateTime::currentDateTimeUtc() < finalDeadline)
        co_await validationPause(sliceSeconds, WaitClock::boot);

    // stop returns false when the queue could not be emptied within the drain limit.
    const bool drained = co_await provider->stop(drainLimitSeconds);
    if (!drained)
        failWith(QStringLiteral("音频队列未排空"));

    const QDateTime endDeadline = QDateTime::currentDateTimeUtc().addMSecs(static_cast<qint64>(endWaitSeconds * 1000));
    while (!state->ended && !state->failure && QDateTime::currentDateTimeUtc() < endDeadline)
        co_await validationPause(sliceSeconds, WaitClock::boot);

    const auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
    // Prints counts and flags only, for example "standard: captions=12, finals=3, ended=true,
    // failure=false", never subtitle text.
    printLine(tier + QStringLiteral(": captions=") + QString::number(state->captions) + QStringLiteral(", finals=")
        + QString::number(state->finals) + QStringLiteral(", ended=") + flag(state->ended) + QStringLiteral(", failure=")
        + flag(state->failure.has_value()));
    // A tier passes only with the closed event, no failure and at least one final subtitle.
    if (!state->ended || state->failure || state->finals < 1)
        failWith(QStringLiteral("公网字幕未正常完成"));

    co_await client.updateMe();
    const std::optional<AccountBalance> after = client.balance();
    // The debit must be exact and the grant untouched. For example, used 40,000 ms before must
    // read 50,000 ms after.
    if (!after || after->usedMs != before->usedMs + tierAudioMs || after->grantedMs != before->grantedMs)
        failWith(QStringLiteral("测试额度扣减不一致"));

    // debited_ms is the constant, reported only once the exact balance check has passed.
    co_return QJsonObject {
        { QStringLiteral("tier"), tier },
        { QStringLiteral("audio_ms"), tierAudioMs },
        { QStringLiteral("final_count"), state->finals },
        { QStringLiteral("debited_ms"), tierAudioMs },
    };
}

} // namespace

PublicClientValidation::Services PublicClientValidation::defaultServices()
{
    Services services;
    // A new client each call, so run's second client reads the keyring anew.
    services.makeAccountClient = [] { return std::make_unique<AccountClient>(std::make_shared<AccountKeychain>()); };
    services.relayServerURL = [](const AccountClient& client) { return client.baseURL(); };
    services.makeProvider = [] { return std::make_unique<SonvelaBackendProvider>(); };
    return services;
}

ValidationMode PublicClientValidation::mode()
{
    // Takes two arguments, the output directory and the recording, and reports failures under
    // failurePrefix.
    return { QStringLiteral("--validate-public-client"), 2, failurePrefix, [](QStringList arguments) { return run(std::move(arguments)); }, {} };
}

QCoro::Task<void> PublicClientValidation::run(QStringList arguments)
{
    co_await run(arguments.at(0), arguments.at(1), defaultServices());
}

QCoro::Task<void> PublicClientValidation::run(QString directory, QString fixture, Services services)
{
    // Created before any network call.
    const QString output = createPrivateDirectory(directory);

    const std::unique_ptr<AccountClient> client = services.makeAccountClient();
    // Rejects any base URL other than the public origin before the account is touched.
    if (client->baseURL() != AccountClient::publicOrigin())
        failWith(QStringLiteral("不是公网入口"));
    co_await client->restore();
    // Restoring must yield both a refresh token and a balance.
    if (client->refreshToken().isEmpty() || !client->balance())
        failWith(QStringLiteral("未恢复原账号"));
    const QString startEmail = client->email();
    const int64_t startGranted = client->balance()->grantedMs;
    const int64_t startUsed = client->balance()->usedMs;

    // The recording is read and checked before any tier, so a bad file costs no credit.
    const QByteArray pcm = PublicClientAudioFixture::pcmOf(PublicClientAudioFixture::readFile(fixture));

    QJsonArray results;
    // Tiers run one after another; a failing tier throws, so the next tier is skipped and no
    // report is written.
    for (const QString& tier : tiers) {
        const QJsonObject result = co_await streamTier(services, *client, tier, pcm);
        results.append(result);
    }

    // A separate client reads the keyring again instead of trusting the first client's in-memory
    // state.
    const std::unique_ptr<AccountClient> again = services.makeAccountClient();
    co_await again->restore();
    const std::optional<AccountBalance> restored = again->balance();
    // For example, a start of 40,000 ms used must now read 60,000 ms, with the grant unchanged.
    if (again->email() != startEmail || !restored || restored->grantedMs != startGranted
        || restored->usedMs != startUsed + 2 * tierAudioMs)
        failWith(QStringLiteral("重新恢复账号或余额不一致"));

    // Holds only flags, counts and the origin; no token and no subtitle text.
    const QJsonObject report {
        { QStringLiteral("passed"), true },
        { QStringLiteral("origin"), client->baseURL().toString() },
        { QStringLiteral("same_account_restored"), true },
        { QStringLiteral("grant_preserved"), true },
        { QStringLiteral("total_debited_ms"), 2 * tierAudioMs },
        { QStringLiteral("results"), results },
        { QStringLiteral("tokens_or_subtitles_recorded"), false },
    };
    // The report is written only after every check, and the pass line only after the report.
    writeAtomically(output, reportFileName, QJsonDocument(report).toJson(QJsonDocument::Indented));
    printLine(QStringLiteral("公网原生客户端通过：原账号恢复、两档字幕、20秒扣减、重新读取钥匙串恢复均通过。"));
}

} // namespace sonvela
