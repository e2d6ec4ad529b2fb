#pragma once

#include "app/model/AppModel.h"
#include "core/account/AccountClient.h"
#include "platform/desktop/ColorSchemeSetting.h"
#include "platform/desktop/ReducedMotionSetting.h"
#include "support/account/AccountTestSupport.h"
#include "support/account/LoopbackAccountServer.h"
#include "support/core/EventLoop.h"
#include "support/model/ModelHarness.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/MainWindowExpansion.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QWidget>
#include <memory>

namespace sonvela::test {

// A main window over a model whose account client talks to a loopback account service. A failed test
// leaves a screenshot of the window in "screenshots" beside the test program's working folder.
class MainWindowFixture : public ::testing::Test {
protected:
    MainWindowFixture()
    {
        server.balance = { { "granted_ms", 3600000 }, { "used_ms", 0 }, { "remaining_ms", 125999 },
            { "available_ms", 125999 } };
        harness.account = client;
        harness.retrySleep = [](double, CancellationToken) -> QCoro::Task<WaitOutcome> { co_return WaitOutcome::cancelled; };
        model = harness.makeModel();
        model->setAccountRestoring(false);
    }

    ~MainWindowFixture() override
    {
        if (HasFailure() && window)
            saveScreenshot(window.get());
        window.reset();
        model.reset();
    }

    // Creates the window (reduced motion as given; the desktop's colour scheme light unless given) and
    // shows it.
    void showWindow(bool reduceMotion = true, MainWindow::Options options = {})
    {
        options.reducedMotion = ReducedMotionSetting::fixed(reduceMotion);
        if (!options.colorScheme)
            options.colorScheme = ColorSchemeSetting::fixed(false);
        window = std::make_unique<MainWindow>(model.get(), std::move(options));
        window->show();
        runUntil([this] { return window->expansion().lastHeight().has_value(); });
    }

    // Signs in through the loopback service and restores the sign-in, as a start of the application does.
    void signIn()
    {
        store->setStored(server.signIn(QStringLiteral("alice@example.com")));
        model->restoreAccount();
        ASSERT_TRUE(runUntil([this] { return !model->accountRestoreRunning(); }));
        ASSERT_TRUE(model->accountReady());
    }

    static void saveScreenshot(QWidget* widget)
    {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        QDir directory(QDir::current().filePath(QStringLiteral("screenshots")));
        directory.mkpath(QStringLiteral("."));
        QString name = QString::fromUtf8(info->test_suite_name()) + QLatin1Char('.') + QString::fromUtf8(info->name());
        name.replace(QLatin1Char('/'), QLatin1Char('_'));
        widget->grab().save(directory.filePath(name + QStringLiteral(".png")));
    }

    LoopbackAccountServer server;
    std::shared_ptr<MemoryTokenStore> store = std::make_shared<MemoryTokenStore>();
    std::shared_ptr<LoopbackTransport> network = std::make_shared<LoopbackTransport>(LoopbackTransport { server.origin(), {} });
    std::shared_ptr<AccountClient> client = std::make_shared<AccountClient>(store, AccountClient::Clock {}, network->transport());
    ModelHarness harness;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<MainWindow> window;
};

} // namespace sonvela::test
