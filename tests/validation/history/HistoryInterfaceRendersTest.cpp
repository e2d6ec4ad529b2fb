/*
 * Checks HistoryInterfaceRenders. It renders an empty history view to PNG in the light and dark
 * themes, refuses to write through a symbolic link at the output name, and fails a whole render
 * run when the account restore is still held. failureOf turns a task's ValidationFailure into a
 * value, because QCoro::waitFor cannot hand an exception over. Each test checks that the view ends
 * with no parent widget.
 */
#include "validation/history/HistoryInterfaceRenders.h"

#include "core/account/AccountClient.h"
#include "core/account/AccountTokenStore.h"
#include "core/async/AsyncWait.h"
#include "core/history/SubtitleHistoryLibrary.h"
#include "ui/history/SubtitleHistoryView.h"
#include "validation/harness/ValidationFailure.h"
#include "validation/harness/ValidationRun.h"
#include "validation/history/SubtitleHistoryValidation.h"
#include "support/core/EventLoop.h"

#include <QCoroTask>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace sonvela;

namespace {

using Theme = HistoryInterfaceRenders::Theme;

// The failure a task ends with (QCoro::waitFor cannot hand an exception over: it would wait for ever).
QCoro::Task<std::optional<ValidationFailure>> failureOf(QCoro::Task<void> task)
{
    // Only ValidationFailure is caught; any other exception still leaves the task.
    try {
        co_await std::move(task);
    } catch (const ValidationFailure& failure) {
        co_return failure;
    }
    co_return std::nullopt;
}

TEST(HistoryInterfaceRenders, AnEmptyHistoryStillRendersOverEachThemesWindowBackground)
{
    QTemporaryDir scratch;
    // A library built with std::nullopt holds no sessions, so only the empty state is drawn.
    SubtitleHistoryLibrary empty(std::nullopt);
    const struct {
        Theme theme;
        QColor background;
    } cases[] = { { Theme::light, QColor(236, 236, 236) }, { Theme::dark, QColor(40, 40, 40) } };
    for (const auto& c : cases) {
        const QString name = c.theme == Theme::light ? QStringLiteral("light.png") : QStringLiteral("dark.png");
        const QString path = scratch.filePath(name);
        SubtitleHistoryView view(&empty, [] { });
        // The render writes `name` into the output directory, so the PNG ends up at `path`.
        QCoro::waitFor(HistoryInterfaceRenders::render(view, QSize(650, 490), c.theme,
            ValidationOutputDirectory::create(scratch.path()), name));
        // The view is handed back, out of its render window.
        EXPECT_EQ(view.parentWidget(), nullptr);
        const QImage image(path, "PNG");
        ASSERT_EQ(image.size(), QSize(650, 490)) << path.toStdString();
        // The footer's strip of plain window background, below the split view.
        EXPECT_EQ(image.pixelColor(640, 485), c.background) << path.toStdString();
    }
}

TEST(HistoryInterfaceRenders, ARenderDoesNotWriteThroughASymbolicLinkAtItsName)
{
    QTemporaryDir scratch;
    const QString outside = scratch.filePath(QStringLiteral("outside.txt"));
    QFile target(outside);
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("kept");
    target.close();
    const QString name = QStringLiteral("history-light.png");
    // The output name already exists as a link to `outside`. Following it would overwrite "kept".
    ASSERT_TRUE(QFile::link(outside, scratch.filePath(name)));
    SubtitleHistoryLibrary empty(std::nullopt);
    SubtitleHistoryView view(&empty, [] { });
    const std::optional<ValidationFailure> failure = QCoro::waitFor(failureOf(HistoryInterfaceRenders::render(
        view, QSize(650, 490), Theme::light, ValidationOutputDirectory::create(scratch.path()), name)));
    ASSERT_TRUE(failure.has_value());
    // The failure is reported in the POSIX error domain, and the check on the link's target below
    // shows nothing was written through it.
    EXPECT_EQ(failure->domain(), QStringLiteral("NSPOSIXErrorDomain"));
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), QByteArrayLiteral("kept"));
    EXPECT_EQ(view.parentWidget(), nullptr);
}

// A stored sign-in that a service never answers for: the restore outlasts the render's wait.
class SilentStore final : public AccountTokenStore {
public:
    // A stored token makes the client try to restore a sign-in, and that request goes to the held
    // transport.
    std::optional<QString> load() override { return QStringLiteral("sample-rotators-0"); }
    void save(const QString&) override { }
    void remove() noexcept override { }
};

// The service holds every request until the test lets it go (at most 30 s).
struct HeldService {
    // Set by the test to let every held request finish.
    bool released = false;
    // Counts requests that have finished, whether released or timed out.
    int answered = 0;
};

QCoro::Task<AccountTransportResult> holdUntilReleased(std::shared_ptr<HeldService> service, CancellationToken token)
{
    // 3000 steps of 10 ms cap the hold at 30 s. The loop also ends as soon as `released` is set.
    for (int step = 0; step < 3000 && !service->released; ++step)
        co_await sleepFor(0.01, token);
    ++service->answered;
    // Every request ends in a transport failure, so no sign-in is ever restored.
    co_return AccountTransportResult::failure();
}

TEST(HistoryInterfaceRenders, ARestoreStillRunningAfterItsPollsFailsAfterTheSignedOutRender)
{
    QTemporaryDir scratch;
    const QString directory = scratch.filePath(QStringLiteral("out"));
    SubtitleHistoryLibrary history(std::nullopt);
    const auto service = std::make_shared<HeldService>();
    // A fresh account per call. It holds the shared service, which keeps the held state alive, and
    // a client over the silent store and the held transport.
    const std::function<HistoryRenderAccount()> makeAccount = [service] {
        AccountTransport transport = [service](AccountRequest, CancellationToken token) { return holdUntilReleased(service, token); };
        return HistoryRenderAccount { service, std::make_shared<AccountClient>(std::make_shared<SilentStore>(), AccountClient::Clock {}, transport) };
    };
    // The report file name, the pass-line prefix and the failure check for the history
    // validation's error domain.
    const ValidationRun::Definition definition { QStringLiteral("history-library-report.json"), QStringLiteral("通过："), QString(),
        ValidationChecks::failuresOf(SubtitleHistoryValidation::errorDomain) };
    const ValidationRun::Body body = [&history, &makeAccount](ValidationRun& run) -> QCoro::Task<QJsonObject> {
        co_await HistoryInterfaceRenders::renderInterfaces(run, history, makeAccount);
        co_return QJsonObject {};
    };
    // The run ends in the ValidationFailure rather than finishing, so it is caught by failureOf.
    const std::optional<ValidationFailure> failure = QCoro::waitFor(failureOf(ValidationRun::perform(definition, directory, body)));
    EXPECT_EQ(failure, SubtitleHistoryValidation::failure(QStringLiteral("隔离账号界面未恢复")));
    // The signed-out home view was rendered before the failure, at 410x300.
    EXPECT_EQ(QImage(directory + QStringLiteral("/home-login-light.png"), "PNG").size(), QSize(410, 300));
    // Nothing after the failed restore was rendered, and no report was written.
    EXPECT_FALSE(QFileInfo::exists(directory + QStringLiteral("/settings-general-light.png")));
    EXPECT_FALSE(QFileInfo::exists(directory + QStringLiteral("/history-library-report.json")));
    // The held refresh ends, so the client's tasks are over before the program ends.
    service->released = true;
    // Waits until the released request has finished, so no client task outlives the test.
    EXPECT_TRUE(sonvela::test::runUntil([&service] { return service->answered == 1; }));
}

} // namespace
